#pragma once

#include "acn/base/CID.h"
#include "acn/component/IProtocolComponentNotify.h"

class CProtocolComponent;

// The facade's face towards its components: passes property calls to the
// application's property handler, discovery news to its listener (keeping
// the facade's set of discovered CIDs on the way) and controller results to
// its controller sink, and lets components enter routes. Every sink may be
// missing. Runs on the components' proxy and connection-manager workers.
class CProtocolComponentNotify : public IProtocolComponentNotify
{
public:
    CProtocolComponentNotify(IControllerNotify *controller, const CID &cid,
                             IPropertyNotify *properties, IComponentDiscNotify *listener,
                             CProtocolComponent *facade);

    // --- IPropertyNotify: 0 without a property handler (SelectEventSession true).
    std::uint8_t SetProperty(const CID &cid, std::uint32_t address, std::uint32_t size,
                             const std::uint8_t *data) override;
    std::uint8_t GetProperty(const CID &cid, std::uint32_t address, DMPValueInfo &info,
                             std::uint8_t *buffer, std::uint32_t capacity) override;
    // The facade's own CID asks the property handler, any other the
    // controller sink; 0 when that one is missing.
    std::uint32_t GetPropertyInfo(const CID &cid, std::uint32_t address,
                                  std::uint32_t &dataType) override;
    std::uint8_t Subscribe(const CID &cid, std::uint32_t address) override;
    bool SelectEventSession(std::uint32_t address) override;

    // --- IProtocolComponentNotify
    bool AddComponentRoute(const CID &cid, std::uint32_t handle,
                           IProtocolComponent *component) override;
    bool RemoveComponentRoute(const CID &cid, std::uint32_t handle) override;
    IPropertyNotify *GetPropertyNotify() override { return m_properties; }

    // --- IComponentDiscNotify: the listener's answer, true without one.
    bool ComponentDiscovered(const CID &cid, const DCID &dcid, std::uint32_t handle) override;
    bool ComponentLost(const CID &cid, const DCID &dcid, std::uint32_t handle) override;

    // --- IControllerNotify: nothing without a controller sink.
    void GetPropFail(const CID &cid, std::uint32_t address, std::uint8_t reason) override;
    void GetPropSucceed(const CID &cid, std::uint32_t address, std::uint32_t size,
                        const std::uint8_t *data) override;
    void SetPropFail(const CID &cid, std::uint32_t address, std::uint8_t reason) override;
    void SubscribeSucceed(const CID &cid, std::uint32_t address) override;
    void SubscribeReject(const CID &cid, std::uint32_t address, std::uint8_t reason) override;
    void Disconnected(const CID &cid) override;
    void Connected(const CID &cid) override;
    void Reconnecting(const CID &cid) override;
    void Event(const CID &cid, const DMPAddress &address, std::uint32_t size,
               const std::uint8_t *data) override;

private:
    IControllerNotify *const m_controller;
    const CID m_cid;
    IPropertyNotify *const m_properties;
    IComponentDiscNotify *const m_listener;
    CProtocolComponent *const m_facade;
};
