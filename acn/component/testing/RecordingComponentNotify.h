#pragma once

#include "acn/component/IProtocolComponentNotify.h"
#include "acn/component/testing/FakeComponentStack.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The application's side of a component in one object: a property handler
// with scripted properties, a discovery listener and a controller sink. What
// the component asks of it goes into the shared journal as "app.<call> ...",
// CIDs printed by the names given to Name (else as text). Thread-safe; no
// gtest.
class RecordingComponentNotify : public IProtocolComponentNotify
{
public:
    // One served property. An address without a script answers as an
    // empty handler registry does: get and set 1, subscribe 10, size all
    // ones.
    struct Property
    {
        std::uint8_t getReason = 0;
        std::vector<std::uint8_t> value;
        // What the handler writes as the value's size; default: value.size().
        std::optional<std::uint32_t> reportedSize;
        std::uint32_t dataType = 0;
        std::uint8_t setReason = 0;
        std::uint8_t subscribeReason = 0;
        bool eventSessionA = true;
    };

    explicit RecordingComponentNotify(CallJournal &journal) : m_journal(journal) {}

    void Name(const CID &cid, const std::string &name);
    void Serve(std::uint32_t address, const Property &property);
    // False: GetPropertyNotify answers null (no property handler).
    std::atomic<bool> servesProperties{true};
    // False: AddComponentRoute refuses (as for the facade's own CID).
    std::atomic<bool> routeOk{true};

    // --- IPropertyNotify ---
    std::uint8_t SetProperty(const CID &cid, std::uint32_t address, std::uint32_t size,
                             const std::uint8_t *data) override;
    std::uint8_t GetProperty(const CID &cid, std::uint32_t address, DMPValueInfo &info,
                             std::uint8_t *buffer, std::uint32_t capacity) override;
    std::uint32_t GetPropertyInfo(const CID &cid, std::uint32_t address, std::uint32_t &dataType) override;
    std::uint8_t Subscribe(const CID &cid, std::uint32_t address) override;
    bool SelectEventSession(std::uint32_t address) override;

    // --- IProtocolComponentNotify ---
    bool AddComponentRoute(const CID &cid, std::uint32_t handle, IProtocolComponent *component) override;
    bool RemoveComponentRoute(const CID &cid, std::uint32_t handle) override;
    IPropertyNotify *GetPropertyNotify() override;

    // --- IComponentDiscNotify ---
    bool ComponentDiscovered(const CID &cid, const DCID &dcid, std::uint32_t handle) override;
    bool ComponentLost(const CID &cid, const DCID &dcid, std::uint32_t handle) override;

    // --- IControllerNotify ---
    void GetPropFail(const CID &cid, std::uint32_t address, std::uint8_t reason) override;
    void GetPropSucceed(const CID &cid, std::uint32_t address, std::uint32_t size,
                        const std::uint8_t *data) override;
    void SetPropFail(const CID &cid, std::uint32_t address, std::uint8_t reason) override;
    void SubscribeSucceed(const CID &cid, std::uint32_t address) override;
    void SubscribeReject(const CID &cid, std::uint32_t address, std::uint8_t reason) override;
    void Disconnected(const CID &cid) override;
    void Connected(const CID &cid) override;
    void Reconnecting(const CID &cid) override;
    void Event(const CID &cid, const DMPAddress &address, std::uint32_t size, const std::uint8_t *data) override;

private:
    std::string NameOf(const CID &cid);
    std::optional<Property> Find(std::uint32_t address);

    CallJournal &m_journal;
    std::mutex m_mutex;
    std::map<CID, std::string> m_names;
    std::map<std::uint32_t, Property> m_properties;
};
