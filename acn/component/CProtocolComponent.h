#pragma once

#include "acn/base/CID.h"
#include "acn/base/CReadWriteLock.h"
#include "acn/base/DCID.h"
#include "acn/component/CProtocolComponentList.h"
#include "acn/component/IProtocolComponent.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CProtocolComponentNotify;
class IComponentDiscNotify;
class IControllerNotify;
class IPropertyNotify;

// The one object through which the application drives its local
// components: events and discovery texts go to every component, controller
// operations and discovery questions to the component that reaches the
// remote CID (or handle), and the CIDs its components discovered are kept
// here. Components are added after Init and removed before they go; they
// are not owned. Broadcasts run over a copy of the list, outside its lock,
// so a component may add or remove itself meanwhile.
class CProtocolComponent : public IProtocolComponent
{
public:
    // Writes one console line of an unrouted operation.
    using ConsoleWriter = std::function<void(const std::string &line)>;

    CProtocolComponent();
    ~CProtocolComponent() override;
    CProtocolComponent(const CProtocolComponent &) = delete;
    CProtocolComponent &operator=(const CProtocolComponent &) = delete;

    // Any sink may be null. False, changing nothing, while components are
    // listed: their notify object would go away under them.
    bool Init(const CID &cid, const DCID &dcid, IPropertyNotify *properties,
              IComponentDiscNotify *listener, IControllerNotify *controller);
    // The component's SetNotify must take the facade's notify object.
    bool AddComponent(IProtocolComponent *component);
    bool RemoveComponent(IProtocolComponent *component);
    // Standard output with a flush by default. Set it before the
    // components run: the writer is not guarded.
    void SetConsoleWriter(ConsoleWriter writer);

    // --- IPropertyEvent ----------------------------------------------------------
    // Every component sends; the result says whether any of them had to
    // hold the event back or refuse it for want of room, else 0.
    std::uint32_t SendEvent(const DMPAddress &address, std::uint32_t size, const std::uint8_t *data,
                            std::uint32_t dataType, bool reliable, bool flush) override;
    void FlushEvents() override;
    // The sum over the components.
    std::uint32_t GetSubscriptionCount(const CID &cid) override;
    // The facade is nobody's component.
    bool SetNotify(IProtocolComponentNotify *notify) override;
    virtual bool CreateNotify();

    // --- IComponentDiscovery -------------------------------------------------------
    void GetCID(CID &cid) override;
    void GetDCID(DCID &dcid) override;
    bool IsDiscovered(const CID &cid) override;
    bool GetComponentCID(std::uint32_t handle, CID &cid) override;
    bool GetComponentDCID(const CID &cid, DCID &dcid) override;
    bool GetComponentDCIDByHandle(std::uint32_t handle, DCID &dcid) override;
    bool GetHandle(const CID &cid, std::uint32_t &handle) override;
    bool GetDiscData(const CID &cid, std::string &fctn, std::string &uacn, std::string &dmpValues,
                     std::string &address) override;
    void GetDiscoveredComponents(std::set<CID> &components) override;
    std::uint32_t CountDiscovered() override;

    // --- IController: to the component that reaches the CID --------------------------
    bool GetProperty(const CID &cid, const DMPAddress &address, bool flush) override;
    bool GetProperty(const CID &cid, std::uint32_t address, bool flush) override;
    bool SetProperty(const CID &cid, std::uint32_t address, std::uint32_t size,
                     const std::uint8_t *data, const DMPValueInfo *info, bool flush) override;
    bool Subscribe(const CID &cid, std::uint32_t address, bool flush) override;
    bool Unsubscribe(const CID &cid, std::uint32_t address, bool flush) override;
    bool FlushOutstandingRequests(const CID &cid) override;
    bool Connect(const CID &cid, std::uint32_t value1, std::uint32_t value2) override;
    bool Disconnect(const CID &cid, std::uint32_t value) override;

    // --- IDiscDataNotify: true when every component took the text ---------------------
    bool SetUACN(const char *text) override;
    bool SetDMPValues(const char *text) override;

private:
    friend class CProtocolComponentNotify;

    void Reset();
    // The component that reaches cid; without one, the console line for
    // what (unless null) and null.
    IProtocolComponent *Route(const CID &cid, const char *what);
    // The handle's route, else the first component; null with none.
    IProtocolComponent *RouteByHandle(std::uint32_t handle);
    // A copy of the component list, to call outside its lock.
    std::vector<IProtocolComponent *> Snapshot();
    // Every component hears the text; true when every one took it.
    bool SetTextEverywhere(bool (IDiscDataNotify::*set)(const char *), const char *text);
    // Called by the notify object from the components' discovery workers.
    void NoteDiscovered(const CID &cid);
    void NoteLost(const CID &cid);

    IPropertyNotify *m_properties = nullptr;
    IComponentDiscNotify *m_listener = nullptr;
    IControllerNotify *m_controller = nullptr;
    std::unique_ptr<CProtocolComponentNotify> m_notify;
    CID m_cid;
    DCID m_dcid;
    std::set<CID> m_discovered;
    CProtocolComponentList m_components;
    // Guards m_discovered.
    CReadWriteLock m_lock{LockRank::kFacadeDiscovered};
    ConsoleWriter m_console;
};
