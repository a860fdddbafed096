#pragma once

#include "acn/base/CBlockPool.h"
#include "acn/base/CObjectSync.h"
#include "acn/base/LockRank.h"
#include "acn/dmp/CDMPNotifyBase.h"
#include "acn/dmp/CPDUBlock.h"
#include "acn/dmp/IDMP.h"

#include <cstdint>
#include <shared_mutex>
#include <vector>

class CDLInterface;

// Stands between the DMP and one component object: registers the object's
// components with itself as their notify, queues the packets the engine
// hands it to a worker of its own, and there parses every PDU block meant
// for them and calls the component one address at a time, ending each
// packet with EndOfBatch per (destination, source, session) so replies to
// one packet leave together.
class CDMPProxy : public CDMPNotifyBase, public CObjectSync
{
public:
    // Most addresses one PDU block may expand to; an RF-level band is 19,600.
    static constexpr std::uint32_t kMaxBlockAddresses = 65536;

    // rangeOption asks for ranges delivered whole; no component of this
    // system asks, so every range is expanded address by address.
    CDMPProxy(IDMP *dmp, IDMPNotify *client, IDMPProxyNotify *proxyNotify, CDLInterface *log,
              std::uint32_t logContext, std::int32_t threadPriority, bool rangeOption);
    ~CDMPProxy() override;

    std::uint32_t RegisterComponent(const CID &cid, const DCID &dcid, bool controller,
                                    const char *fctn, const char *uacn, std::uint32_t &handle,
                                    const std::uint32_t *interfaceIds, std::int32_t interfaceCount,
                                    const char *dmpValues, const char *deviceDescription,
                                    bool registerIt);
    std::uint32_t UnregisterComponent(std::uint32_t handle, const std::uint32_t *interfaceIds,
                                      std::int32_t interfaceCount);
    bool IsOpen(std::uint32_t handle) const;

    // One packet as the worker handles it: every entry for an open handle
    // parsed and dispatched, EndOfBatch per key, then the proxy's
    // reference given back. Public so a caller without the worker (fuzzing,
    // benchmarks) can run a batch on its own thread.
    void ProcessPacket(ISDTProtocolNotify::IPacketRef *packet);

    // IDMPNotify: only PacketArrived does anything here.
    void PacketArrived(ISDTProtocolNotify::IPacketRef *packet) override;

protected:
    void ProcessItem(void *item) override;
    void DiscardItem(void *item) override;

private:
    struct Message
    {
        std::uint32_t kind;
        ISDTProtocolNotify::IPacketRef *packet;
    };
    struct Key
    {
        std::uint32_t destination;
        std::uint32_t source;
        CSDTSessionID session;
        bool operator<(const Key &other) const;
        bool operator==(const Key &other) const;
    };
    // What is left of the block's address budget and whether it ran out.
    struct Budget
    {
        std::uint32_t left;
        bool exhausted;
    };

    void ParseBlock(const std::uint8_t *buffer, std::uint32_t length, const SDTDeliveryEntry &entry);
    void ParsePdu(CPDUBlock &block, const CDMPBlockReader::Pdu &pdu, const CSDTSessionID &session,
                  Budget &budget);
    const std::uint8_t *UnpackSingle(std::uint8_t vector, const CSDTSessionID &session,
                                     const CPDUBlock &block, const DMPAddress &address,
                                     const std::uint8_t *position, const std::uint8_t *end);
    const std::uint8_t *UnpackMapped(const CSDTSessionID &session, const CPDUBlock &block,
                                     const DMPAddress &address, std::uint8_t typeByte,
                                     const std::uint8_t *position, const std::uint8_t *end);
    bool UnpackVirtual(std::uint8_t vector, const CSDTSessionID &session, const CPDUBlock &block,
                       const DMPAddress &address, const std::uint8_t *position,
                       const std::uint8_t *end, Budget &budget);
    // Room and offsets for at least records translated records; false
    // beyond the block's limit.
    bool GrowRoom(std::uint32_t records);
    // Size and type of the value at address for a vector that carries
    // values; false when nothing may be read (unknown size or type).
    bool ValueShape(std::uint8_t vector, const CPDUBlock &block, const DMPAddress &address,
                    std::uint32_t &size, std::uint32_t &dataType);
    void Dispatch(std::uint8_t vector, const CSDTSessionID &session, std::uint32_t source,
                  std::uint32_t destination, const DMPAddress &address, std::uint32_t size,
                  const std::uint8_t *data, bool reliable);
    void Release(ISDTProtocolNotify::IPacketRef *packet);
    void LogFailure(const char *format, std::uint32_t a, std::uint32_t b, std::uint32_t c = 0);

    IDMP *m_dmp;
    IDMPNotify *m_client;
    IDMPProxyNotify *m_proxyNotify;
    CDLInterface *m_log;
    std::uint32_t m_logContext;
    std::vector<std::uint8_t> m_unpack;
    // Read by the worker, written by the component's registrations.
    mutable LockRank::Ranked<std::shared_mutex, LockRank::kDMPProxyHandles> m_handlesLock;
    std::vector<std::uint32_t> m_openHandles;
    std::vector<DMPAddress> m_room;
    std::vector<std::uint16_t> m_offsets;
    std::vector<Key> m_keys;
    CBlockPool m_messages;
};
