#pragma once

#include "acn/base/CID.h"
#include "acn/base/CSDTSessionID.h"
#include "acn/base/DCID.h"
#include "acn/dmp/DMPAddress.h"
#include "acn/dmp/DMPTypes.h"
#include "acn/sdt/ISDT.h"

#include <cstdint>

class CDLInterface;
class IDiscovery;
class IDMPNotify;

// The device management protocol as the stack facade, the connection
// manager, the components and the bridge call it. Results: 0 success, 1
// refused or failed, 3 not found; the operations that queue PDUs may also
// give a DMPError of the builder.
class IDMP
{
public:
    virtual ~IDMP();

    virtual std::uint32_t IsSessionMember(const CSDTSessionID &session, std::uint32_t handle) = 0;
    virtual bool IsLocalComponentCID(const CID &cid) = 0;
    virtual bool IsLocalComponent(std::uint32_t handle) = 0;
    virtual std::uint32_t RegisterComponent(const CID &cid, const DCID &dcid, bool controller,
                                            const char *fctn, const char *uacn,
                                            std::uint32_t &handle, const std::uint32_t *interfaceIds,
                                            std::int32_t interfaceCount, IDMPNotify *notify,
                                            const char *dmpValues, const char *deviceDescription,
                                            bool registerIt) = 0;
    virtual std::uint32_t UnregisterComponent(std::uint32_t handle, const std::uint32_t *interfaceIds,
                                              std::int32_t interfaceCount) = 0;
    virtual std::uint32_t Flush(const CSDTSessionID &session, std::uint32_t handle) = 0;
    virtual std::uint32_t SendPDUBlock(const CSDTSessionID &session, std::uint32_t sender,
                                       std::uint32_t destination, const std::uint8_t *data,
                                       std::uint32_t length, bool flush, bool reliable) = 0;
    virtual void AddLeaderSession(const CSDTSessionID &session) = 0;
    virtual void AddMemberSession(const CSDTSessionID &session, std::uint32_t member) = 0;
    virtual void AddMember(const CSDTSessionID &session, std::uint32_t member) = 0;
    virtual void RemoveLeaderSession(const CSDTSessionID &session) = 0;
    virtual void RemoveMemberSession(const CSDTSessionID &session, std::uint32_t member) = 0;
    virtual void RemoveMember(const CSDTSessionID &session, std::uint32_t member) = 0;

    virtual std::uint32_t GetProperty(const CSDTSessionID &session, std::uint32_t destination,
                                      const DMPAddress &address, bool flush, bool reliable) = 0;
    virtual std::uint32_t SetProperty(const CSDTSessionID &session, std::uint32_t destination,
                                      const DMPAddress &address, std::uint32_t size,
                                      const std::uint8_t *data, const DMPValueInfo *info, bool flush,
                                      bool reliable) = 0;
    virtual std::uint32_t Subscribe(const CSDTSessionID &session, std::uint32_t destination,
                                    const DMPAddress &address, bool flush) = 0;
    virtual std::uint32_t Unsubscribe(const CSDTSessionID &session, std::uint32_t destination,
                                      const DMPAddress &address, bool flush) = 0;
    virtual std::uint32_t AllocateMap(std::uint32_t controller, std::uint32_t device, bool flush) = 0;
    virtual std::uint32_t DeallocateMap(std::uint32_t controller, std::uint32_t device, bool flush) = 0;
    virtual std::uint32_t MapProperty(std::uint32_t device, const DMPAddress &address,
                                      std::uint32_t size, const std::uint8_t *virtualAddresses,
                                      const DMPValueInfo *info, bool flush, std::uint8_t typeByte) = 0;
    virtual std::uint32_t UnMapProperty(std::uint32_t device, const DMPAddress &address, bool flush) = 0;
    virtual std::uint32_t GetPropertyReply(const CSDTSessionID &session, std::uint32_t localHandle,
                                           const DMPAddress &address, std::uint32_t size,
                                           const std::uint8_t *data, const DMPValueInfo *info,
                                           bool flush, bool reliable) = 0;
    virtual std::uint32_t GetPropertyFail(const CSDTSessionID &session, std::uint32_t localHandle,
                                          const DMPAddress &address, std::uint32_t count,
                                          const std::uint8_t *reasons, bool flush, bool reliable) = 0;
    virtual std::uint32_t SetPropertyFail(const CSDTSessionID &session, std::uint32_t localHandle,
                                          const DMPAddress &address, std::uint32_t count,
                                          const std::uint8_t *reasons, bool flush, bool reliable) = 0;
    virtual std::uint32_t AcceptSubscription(const CSDTSessionID &session, std::uint32_t member,
                                             const DMPAddress &address, bool flush) = 0;
    virtual std::uint32_t RejectSubscription(const CSDTSessionID &session, std::uint32_t localHandle,
                                             const DMPAddress &address, std::uint32_t count,
                                             const std::uint8_t *reasons, bool flush) = 0;
    virtual std::uint32_t Event(const CSDTSessionID &session, std::uint32_t destination,
                                const DMPAddress &address, std::uint32_t size,
                                const std::uint8_t *data, const DMPValueInfo *info, bool flush,
                                bool reliable) = 0;
    virtual std::uint32_t AllocateMapReply(const CSDTSessionID &session, std::uint32_t member,
                                           std::uint32_t count, const std::uint8_t *statuses,
                                           bool flush) = 0;
    virtual std::uint32_t MapPropertyFail(const CSDTSessionID &session, std::uint32_t member,
                                          const DMPAddress &address, std::uint32_t count,
                                          const std::uint8_t *reasons, bool flush) = 0;

    // Drops one reference; the holder that takes the count to zero gives
    // the packet back to SDT. Returns the count left.
    virtual std::int32_t ReleasePacket(ISDTProtocolNotify::IPacketRef *packet) = 0;

    // The codec (pure functions; see DMPCodec.h). Reads take the end of the
    // data they may read and return nullptr for what does not fit.
    virtual std::uint8_t *WriteVector(std::uint8_t *position, std::uint8_t value) = 0;
    virtual std::uint8_t *WriteAddress(std::uint8_t *position, std::uint32_t address,
                                       std::uint32_t increment, std::uint32_t count,
                                       std::uint32_t size) = 0;
    virtual std::uint8_t *WriteHeader(std::uint8_t *position, const DMPAddress &address) = 0;
    virtual std::uint8_t MakeHeader(const DMPAddress &address) = 0;
    virtual const std::uint8_t *ReadFlagsLength(const std::uint8_t *position,
                                                const std::uint8_t *end, bool &inheritVector,
                                                bool &inheritHeader, bool &inheritData,
                                                std::uint32_t &length) = 0;
    virtual const std::uint8_t *ReadVector(const std::uint8_t *position, const std::uint8_t *end,
                                           std::uint8_t &vector) = 0;
    virtual const std::uint8_t *ReadHeader(const std::uint8_t *position, const std::uint8_t *end,
                                           std::uint8_t &isVirtual, std::uint8_t &relative,
                                           std::uint8_t &layout, std::uint8_t &sizeCode) = 0;
    virtual const std::uint8_t *ReadByte(const std::uint8_t *position, const std::uint8_t *end,
                                         std::uint8_t &value) = 0;
    virtual const std::uint8_t *ReadAddress(const std::uint8_t *position, const std::uint8_t *end,
                                            DMPAddress &address, bool range,
                                            std::uint8_t sizeCode) = 0;
    // size: in, the property's size; out, the octets delivered.
    virtual std::uint32_t ReadData(const std::uint8_t *position, std::uint16_t available,
                                   std::uint32_t &size, std::uint8_t *buffer,
                                   std::uint32_t dataType) = 0;

    // Virtual address maps. roomCapacity: the records room holds.
    virtual std::uint32_t TranslateVirtAddr(const CSDTSessionID &session, std::uint32_t controller,
                                            std::uint32_t local, const DMPAddress &virtualAddress,
                                            std::uint16_t &dataSize, std::uint16_t &count,
                                            DMPAddress *room, std::uint32_t roomCapacity,
                                            std::uint16_t *dataOffsets, std::uint16_t &skipped) = 0;
    virtual std::uint32_t HandleAllocateMap(const CSDTSessionID &session, std::uint32_t controller,
                                            std::uint32_t replyTo) = 0;
    virtual std::uint32_t HandleDeallocateMap(const CSDTSessionID &session,
                                              std::uint32_t controller) = 0;
    virtual std::uint32_t HandleMapProperty(const CSDTSessionID &session, std::uint32_t controller,
                                            std::uint32_t replyTo, const DMPAddress &address,
                                            std::uint32_t size,
                                            const std::uint8_t *virtualAddresses) = 0;
    virtual std::uint32_t HandleUnMapProperty(const CSDTSessionID &session,
                                              std::uint32_t controller,
                                              const DMPAddress &address) = 0;

    virtual std::uint32_t SetTraceLevel(std::uint32_t level) = 0;
    virtual std::uint32_t StartStatistics(std::uint32_t mask) = 0;
    virtual std::uint32_t StopStatistics() = 0;
    virtual std::uint8_t SetUnreliableSend(std::uint8_t value) = 0;
    virtual std::uint8_t GetUnreliableSend() = 0;
    virtual std::uint8_t SetPacketDump(std::uint8_t on) = 0;
};

// What a component hears of DMP traffic. The engine calls PacketArrived on
// its worker; a component's proxy calls the rest on the proxy's thread, one
// address at a time. In requests the handle is the local component
// addressed; in results and events the remote component concerned.
class IDMPNotify
{
public:
    virtual ~IDMPNotify();

    virtual void GetPropFail(const CSDTSessionID &session, std::uint32_t sender,
                             const DMPAddress &address, std::uint32_t size,
                             const std::uint8_t *data, bool reliable) = 0;
    virtual void GetPropSucceed(const CSDTSessionID &session, std::uint32_t sender,
                                const DMPAddress &address, std::uint32_t size,
                                const std::uint8_t *data, bool reliable) = 0;
    virtual void SetPropFail(const CSDTSessionID &session, std::uint32_t sender,
                             const DMPAddress &address, std::uint32_t size,
                             const std::uint8_t *data, bool reliable) = 0;
    virtual void SubscribeSucceed(const CSDTSessionID &session, std::uint32_t local,
                                  const DMPAddress &address) = 0;
    virtual void SubscribeReject(const CSDTSessionID &session, std::uint32_t sender,
                                 const DMPAddress &address, std::uint32_t size,
                                 const std::uint8_t *data) = 0;
    virtual void Event(const CSDTSessionID &session, std::uint32_t sender,
                       const DMPAddress &address, std::uint32_t size, const std::uint8_t *data,
                       bool reliable) = 0;
    virtual void AllocMapReply(const CSDTSessionID &session, std::uint32_t sender,
                               std::uint32_t size, const std::uint8_t *data) = 0;
    virtual void MapPropFail(const CSDTSessionID &session, std::uint32_t sender,
                             const DMPAddress &address, std::uint32_t size,
                             const std::uint8_t *data) = 0;
    virtual void PacketArrived(ISDTProtocolNotify::IPacketRef *packet) = 0;
    virtual void GetPropRequest(const CSDTSessionID &session, std::uint32_t local,
                                const DMPAddress &address, bool reliable) = 0;
    virtual void SetPropRequest(const CSDTSessionID &session, std::uint32_t local,
                                const DMPAddress &address, std::uint32_t size,
                                const std::uint8_t *data, bool reliable) = 0;
    virtual void SubscribeRequest(const CSDTSessionID &session, std::uint32_t local,
                                  const DMPAddress &address) = 0;
    virtual void UnsubscribeRequest(const CSDTSessionID &session, std::uint32_t local,
                                    const DMPAddress &address) = 0;
    virtual void AllocMapRequest(const CSDTSessionID &session, std::uint32_t sender,
                                 std::uint32_t local) = 0;
    virtual void DeallocMapRequest(const CSDTSessionID &session, std::uint32_t sender) = 0;
    virtual void MapPropRequest(const CSDTSessionID &session, std::uint32_t sender,
                                std::uint32_t local, const DMPAddress &address,
                                std::uint32_t size, const std::uint8_t *data) = 0;
    virtual void UnMapPropRequest(const CSDTSessionID &session, std::uint32_t sender,
                                  const DMPAddress &address) = 0;
};

// What a component tells its proxy so that incoming values can be sized,
// and where it hears that a packet's batch is over.
class IDMPProxyNotify
{
public:
    virtual ~IDMPProxyNotify();

    virtual bool QueryProxyFlag(std::uint32_t value) = 0;
    virtual bool QueryComponentFlag(std::uint32_t handle, std::uint32_t value) = 0;
    virtual bool FillAddressReasons(std::uint32_t handle, const DMPAddress &address,
                                    std::uint8_t *reasons) = 0;
    virtual std::uint32_t GetVirtualAddressCount(std::uint32_t handle) = 0;
    // Bytes of the property's value (the most for a varBinOb) and its type;
    // type 0: unknown.
    virtual std::uint32_t GetPropertySize(std::uint32_t handle, const DMPAddress &address,
                                          std::uint32_t &dataType) = 0;
    virtual std::uint32_t GetPropertySizeRange(std::uint32_t handle, const DMPAddress &range,
                                               std::uint32_t &dataType,
                                               std::uint32_t &itemCount) = 0;
    // Everything of one packet for (session, local) is delivered: send what
    // the replies queued.
    virtual void EndOfBatch(const CSDTSessionID &session, std::uint32_t local) = 0;
};

// The owner's view: start after SDT and discovery, stop before them.
class IWinDMP : public IDMP, public ISDTProtocolNotify
{
public:
    virtual bool Startup(CDLInterface *log, std::uint32_t logContext, IDiscovery *discovery,
                         ISDT *sdt, std::int32_t threadPriority, std::int32_t lockTimeout,
                         bool perItemLock) = 0;
    virtual void Shutdown() = 0;
};
