#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"
#include "acn/base/CSDTSessionID.h"
#include "acn/base/DCID.h"
#include "acn/discovery/IDiscovery.h"
#include "acn/dmp/IDMP.h"
#include "acn/sdt/IACNConnect.h"

#include <atomic>
#include <cstdint>
#include <string>

class CDefaultACN;
class CDiscProxy;
class CDLInterface;
class CDMPProxy;

// The base of every local component: keeps its identity, registers it with
// DMP and discovery through two proxies of its own (made by the stack
// facade), and gives every stack callback a default: a log line, a refusal
// with "no such property", or the answer the connection manager needs.
// Derived components replace what they serve.
//
// No thread and no lock of its own: connection events arrive on the
// connection manager's worker, DMP traffic on the DMP proxy's worker,
// discovery events on the discovery proxy's worker, and Start and Stop on
// the owner's thread. Stop ends both proxy workers before it deletes them,
// so no callback runs into a proxy that is going away.
class CAcnBaseComponent : public IACNConnectNotify,
                          public IDMPNotify,
                          public IDiscoveryNotify,
                          public IDMPProxyNotify
{
public:
    // Log lines of components: context 0, category 16.
    static constexpr std::uint32_t kLogContext = 0;
    static constexpr std::uint32_t kLogCategory = 16;
    static constexpr std::uint32_t kNoHandle = 0xFFFFFFFF;
    static constexpr std::int32_t kNoInterface = -1;

    explicit CAcnBaseComponent(CDLInterface *log);
    // Runs the base's own Stop when proxies are left, so no proxy worker
    // outlives the object; a derived class stops itself in its own
    // destructor first.
    ~CAcnBaseComponent() override;
    CAcnBaseComponent(const CAcnBaseComponent &) = delete;
    CAcnBaseComponent &operator=(const CAcnBaseComponent &) = delete;

    // --- IACNConnectNotify ---------------------------------------------------------
    void AdHocSocketClosed(std::int32_t netIntf) override;
    void FoundRemoteLeaderSession(const CID &sender, std::uint16_t channel, std::uint32_t protocol,
                                  const CIPAddr &source, const CIPAddr &destination) override;
    void FoundRemoteMemberSession(const CID &sender, const CID &owner, std::uint16_t channel,
                                  std::uint16_t memberId, std::uint16_t reciprocal,
                                  std::uint32_t protocol, const CIPAddr &source,
                                  const CIPAddr &destination) override;
    void ConnectSucceed(std::uint32_t member, const CSDTSessionID &session) override;
    void InitialConnectFail(std::uint32_t member, const CSDTSessionID &session, std::uint32_t mode,
                            const std::uint32_t *limit, std::uint32_t level, std::uint32_t reason,
                            std::uint32_t detail) override;
    void ConnectCycleFailed(std::uint32_t member, const CSDTSessionID &session, std::uint32_t mode,
                            const std::uint32_t *limit) override;
    void Reconnecting(std::uint32_t member, const CSDTSessionID &session, std::uint32_t mode,
                      const std::uint32_t *limit, std::uint32_t cause,
                      std::uint32_t reason) override;
    void ReconnectSucceeded(std::uint32_t member, const CSDTSessionID &session) override;
    void ReconnectFailed(std::uint32_t member, const CSDTSessionID &session, std::uint32_t mode,
                         const std::uint32_t *limit) override;
    void SocketFailed(const CSDTSessionID &session) override;
    void AcceptJoin(std::uint32_t localMember, const CSDTSessionID &session) override;
    void LeaveQueried(std::uint32_t localMember, const CSDTSessionID &session) override;
    void SocketFail(std::uint32_t localMember, const CSDTSessionID &session) override;
    void LostSequence(std::uint32_t localMember, const CSDTSessionID &session,
                      std::uint32_t cause) override;
    void SessionExpired(std::uint32_t localMember, const CSDTSessionID &session) override;
    void ChannelParamsChanged(std::uint32_t localMember, const CSDTSessionID &session,
                              const sdtsessparams &params) override;

    // --- Own operations ------------------------------------------------------------
    // Registers the component with DMP and discovery on the one interface
    // given. False, logged, when already started or the arguments are not
    // one usable interface on a facade; false, with everything undone, when
    // a registration fails.
    virtual bool Start(const CID &cid, const DCID &dcid, const char *fctn, const char *uacn,
                       CDefaultACN *stack, const std::int32_t *interfaces,
                       std::int32_t interfaceCount, std::int32_t threadPriority);
    // Ends both proxies' workers, unregisters and deletes them. Runs
    // whatever the started flag says, so a second Stop only resets fields.
    virtual void Stop();
    virtual bool RegisterDMP(const char *fctn, const char *uacn, std::int32_t interfaceId,
                             std::int32_t threadPriority);
    bool RegisterDiscovery();

    void SetIPAddress(const CIPAddr &address) { m_ipAddress = address; }
    CIPAddr GetIPAddress() const { return m_ipAddress; }
    bool IsStarted() const { return m_started.load(); }
    std::uint32_t GetComponentHandle() const { return m_handle; }
    std::int32_t GetInterfaceId() const { return m_interfaceId; }

    // --- IDMPNotify ----------------------------------------------------------------
    void GetPropFail(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                     std::uint32_t size, const std::uint8_t *data, bool reliable) override;
    void GetPropSucceed(const CSDTSessionID &session, std::uint32_t sender,
                        const DMPAddress &address, std::uint32_t size, const std::uint8_t *data,
                        bool reliable) override;
    void SetPropFail(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                     std::uint32_t size, const std::uint8_t *data, bool reliable) override;
    void SubscribeSucceed(const CSDTSessionID &session, std::uint32_t local,
                          const DMPAddress &address) override;
    void SubscribeReject(const CSDTSessionID &session, std::uint32_t sender,
                         const DMPAddress &address, std::uint32_t size,
                         const std::uint8_t *data) override;
    void Event(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
               std::uint32_t size, const std::uint8_t *data, bool reliable) override;
    void AllocMapReply(const CSDTSessionID &session, std::uint32_t sender, std::uint32_t size,
                       const std::uint8_t *data) override;
    void MapPropFail(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                     std::uint32_t size, const std::uint8_t *data) override;
    void PacketArrived(ISDTProtocolNotify::IPacketRef *packet) override;
    void GetPropRequest(const CSDTSessionID &session, std::uint32_t local,
                        const DMPAddress &address, bool reliable) override;
    void SetPropRequest(const CSDTSessionID &session, std::uint32_t local,
                        const DMPAddress &address, std::uint32_t size, const std::uint8_t *data,
                        bool reliable) override;
    void SubscribeRequest(const CSDTSessionID &session, std::uint32_t local,
                          const DMPAddress &address) override;
    void UnsubscribeRequest(const CSDTSessionID &session, std::uint32_t local,
                            const DMPAddress &address) override;
    void AllocMapRequest(const CSDTSessionID &session, std::uint32_t sender,
                         std::uint32_t local) override;
    void DeallocMapRequest(const CSDTSessionID &session, std::uint32_t sender) override;
    void MapPropRequest(const CSDTSessionID &session, std::uint32_t sender, std::uint32_t local,
                        const DMPAddress &address, std::uint32_t size,
                        const std::uint8_t *data) override;
    void UnMapPropRequest(const CSDTSessionID &session, std::uint32_t sender,
                          const DMPAddress &address) override;

    // --- IDiscoveryNotify ----------------------------------------------------------
    void Added(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
               const CIPAddr *address, const void *data) override;
    void Discovered(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle,
                    const CID *cid, const CIPAddr *address, const void *data) override;
    void Inactive(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle,
                  const CID *cid, const CIPAddr *address, const void *data,
                  bool wasDiscovered) override;
    void Expired(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                 const CIPAddr *address, const void *data, bool wasDiscovered) override;
    void Removed(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                 const CIPAddr *address, const void *data, bool wasDiscovered) override;

    // --- IDMPProxyNotify -----------------------------------------------------------
    bool QueryProxyFlag(std::uint32_t value) override;
    bool QueryComponentFlag(std::uint32_t handle, std::uint32_t value) override;
    bool FillAddressReasons(std::uint32_t handle, const DMPAddress &address,
                            std::uint8_t *reasons) override;
    std::uint32_t GetVirtualAddressCount(std::uint32_t handle) override;
    // Data type 0 and all ones: the proxy drops what it cannot size, so a
    // bare base never hears a set, a get reply or an event.
    std::uint32_t GetPropertySize(std::uint32_t handle, const DMPAddress &address,
                                  std::uint32_t &dataType) override;
    std::uint32_t GetPropertySizeRange(std::uint32_t handle, const DMPAddress &range,
                                       std::uint32_t &dataType, std::uint32_t &itemCount) override;
    void EndOfBatch(const CSDTSessionID &session, std::uint32_t local) override;

protected:
    // The discovery line of Added, Discovered and Inactive; nothing for a
    // null word or a protocol other than DMP's.
    void LogDiscoveryEvent(std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                           const CIPAddr *address, const void *data, const char *word);
    // The text of the CID that discovery knows for handle; all zeros when
    // it knows none.
    std::string CIDText(std::uint32_t handle);
    void Log(std::int32_t level, std::uint32_t type, const char *format, ...)
        __attribute__((format(printf, 4, 5)));
    // The stack's connection manager, DMP and discovery; null when the
    // component has no facade or the facade lacks the library.
    IACNConnect *Connect() const;
    IDMP *DMP() const;
    IDiscovery *Discovery() const;

    // Read on the proxies' and the connection manager's workers.
    std::atomic<bool> m_started{false};
    std::int32_t m_interfaceId = kNoInterface;
    CDefaultACN *m_stack = nullptr;
    CDiscProxy *m_discoveryProxy = nullptr;
    CDMPProxy *m_dmpProxy = nullptr;
    CDLInterface *m_log;
    CID m_cid;
    DCID m_dcid;
    std::uint32_t m_handle = kNoHandle;
    CIPAddr m_ipAddress;
};
