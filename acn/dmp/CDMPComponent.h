#pragma once

#include "acn/base/CSDTSessionID.h"
#include "acn/dmp/CDMPBlockWriter.h"
#include "acn/dmp/CDMPBuffer.h"
#include "acn/dmp/DMPAddress.h"
#include "acn/dmp/DMPTypes.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class CDLInterface;
class IDMPBlockSink;

// Queues the DMP PDUs that one local component sends in one session into a
// PDU block for one destination and reliability at a time, and hands full
// or flushed blocks to the sink. Values too large for one PDU are split
// into ranges that each fit a block. Results: 0, 1 (a bad range, or SDT
// refused a flush), or a DMPError.
//
// A block SDT refuses (it holds the sender back while a member has not
// acknowledged enough) is not dropped: it waits in the backlog, and every
// later block waits behind it, so the session's PDUs leave once each and in
// order. SendHeld hands the backlog on as room appears; a member that stays
// behind is lost by SDT's expiry rules, which makes the room.
class CDMPComponent
{
public:
    // The backlog's bound: what a component may send while one member
    // stays behind for up to its expiry, and a ceiling on the memory that
    // costs. Beyond it nothing more is queued (kDMPErrorBacklogFull).
    static constexpr std::size_t kMaxHeldBytes = 8u * 1024 * 1024;

    // maxPduSize: the most client data SDT takes per send (0: unknown).
    CDMPComponent(IDMPBlockSink &sink, CDLInterface *log, std::uint32_t logContext,
                  const CSDTSessionID &session, std::uint32_t handle, std::uint32_t maxPduSize);
    virtual ~CDMPComponent();

    std::uint32_t Handle() const { return m_handle; }
    const CSDTSessionID &Session() const { return m_session; }

    // GET_PROPERTY, UNMAP_PROPERTY, SUBSCRIBE, UNSUBSCRIBE, SUBSCRIBE_ACCEPT.
    std::uint32_t QueueAddress(std::uint8_t vector, std::uint32_t destination,
                               const DMPAddress &address, bool reliable);
    // SET_PROPERTY, GET_PROPERTY_REPLY, EVENT: size bytes of data in memory
    // described by info (one descriptor, or one per item with layout 3).
    std::uint32_t QueueValues(std::uint8_t vector, std::uint32_t destination,
                              const DMPAddress &address, std::uint32_t size,
                              const std::uint8_t *data, const DMPValueInfo *info, bool reliable);
    // The fails, SUBSCRIBE_REJECT: one reason byte per address, count of
    // them. Their number picks the layout: one for every address of a range
    // is an array, one alone serves the whole range.
    std::uint32_t QueueReasons(std::uint8_t vector, std::uint32_t destination,
                               const DMPAddress &address, std::uint32_t count,
                               const std::uint8_t *reasons, bool reliable);
    // MAP_PROPERTY: the type byte, the actual address, then the virtual
    // address numbers from virtualAddresses (memory order).
    std::uint32_t QueueMapProperty(std::uint32_t destination, const DMPAddress &address,
                                   std::uint32_t size, const std::uint8_t *virtualAddresses,
                                   const DMPValueInfo *info, std::uint8_t typeByte);
    // ALLOCATE_MAP_REPLY: count status bytes, no address.
    std::uint32_t QueueAllocateMapReply(std::uint32_t destination, std::uint32_t count,
                                        const std::uint8_t *statuses);
    // ALLOCATE_MAP and DEALLOCATE_MAP leave at once (without SDT's flush),
    // or wait in the backlog.
    std::uint32_t QueueMapControl(std::uint8_t vector, std::uint32_t destination);

    // Sends the block (an empty one asks SDT to flush what it holds); true
    // when SDT took it or it waits in the backlog, false when SDT refused
    // an empty block's flush.
    bool Flush(bool flushNow);

    bool IsBlockEmpty() const { return m_block.IsEmpty(); }

    // Hands SDT the backlog, oldest first, until it refuses one; true when
    // nothing is left waiting.
    bool SendHeld();
    bool HasHeld() const { return !m_held.empty(); }
    std::size_t HeldBytes() const { return m_heldBytes; }
    // The backlog at its bound even after SDT took what it could.
    bool BacklogFull();

private:
    struct Staged
    {
        std::uint8_t vector;
        std::uint32_t destination;
        bool reliable;
        DMPAddress address;
        bool writeAddress;
        bool hasTypeByte;
        std::uint8_t typeByte;
        const std::uint8_t *values; // wire bytes
        std::uint32_t valuesLength;
    };

    // A refused block's bytes, with what it was sent with.
    struct HeldBlock
    {
        std::uint32_t sender;
        std::uint32_t destination;
        bool reliable;
        std::vector<std::uint8_t> bytes;
    };

    std::uint32_t Room() const;
    // Puts the open block at the backlog's end.
    void Hold(const char *why);
    std::uint32_t Append(Staged pdu);
    bool SendBlock(bool flushNow, const char *why);
    void ResetRelative();
    // The reader resolves actual and virtual addresses against bases of
    // their own; a relative address moved to a new block must be made
    // absolute against the same one.
    std::uint32_t &RelativeBase(const DMPAddress &address)
    {
        return address.isVirtual ? m_virtualBase : m_actualBase;
    }
    std::uint32_t PackValues(const DMPAddress &address, std::uint32_t size,
                             const std::uint8_t *data, const DMPValueInfo *info);
    std::uint32_t SplitArray(Staged pdu, const std::uint8_t *data, std::uint32_t itemSize,
                             const DMPValueInfo &info);
    std::uint32_t SplitMixed(Staged pdu, const std::uint8_t *data, const DMPValueInfo *info);
    // Makes the range absolute and sends what the block holds; false for a
    // range past the last address.
    bool StartSplit(Staged &pdu, const char *kind);
    void SplitFailure(const char *kind, const DMPAddress &address);
    static std::uint8_t PieceWidth(std::uint64_t start, std::uint32_t increment, std::uint32_t left);
    std::uint32_t Refuse(std::uint32_t error, const DMPAddress &address, std::uint32_t dataType);

    IDMPBlockSink &m_sink;
    CDLInterface *m_log;
    std::uint32_t m_logContext;
    CSDTSessionID m_session;
    std::uint32_t m_handle;
    std::uint32_t m_maxPduSize;

    std::uint32_t m_blockSender;
    std::uint32_t m_blockDestination;
    bool m_blockReliable;
    CDMPBlockWriter m_block;
    // The staged PDU's data, and its values packed before the address goes in front.
    CDMPBuffer m_staging;
    CDMPBuffer m_values;
    std::uint32_t m_actualBase;
    std::uint32_t m_virtualBase;
    std::deque<HeldBlock> m_held;
    std::size_t m_heldBytes = 0;
    bool m_backlogFullLogged = false;
};
