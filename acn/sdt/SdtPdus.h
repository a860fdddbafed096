#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"
#include "acn/sdt/CPduWalker.h"
#include "acn/sdt/SdtSessParams.h"

#include <cstddef>
#include <cstdint>

class CWireReader;
class CWireWriter;

// The SDT PDUs as this system writes them and checks them on receipt. Every
// writer adds to a CWireWriter and fails (sticky) when the datagram has no
// room; every parser reads the PDU's data through a bounded reader and
// fails, storing nothing it promises, on a field that is cut or too long.

enum SdtVector : std::uint8_t
{
    SDT_REL_WRAP = 1,
    SDT_UNREL_WRAP = 2,
    SDT_CHANNEL_PARAMS = 3,
    SDT_JOIN = 4,
    SDT_JOIN_REFUSE = 5,
    SDT_JOIN_ACCEPT = 6,
    SDT_LEAVE = 7,
    SDT_LEAVING = 8,
    SDT_CONNECT = 9,
    SDT_CONNECT_ACCEPT = 10,
    SDT_CONNECT_REFUSE = 11,
    SDT_DISCONNECT = 12,
    SDT_DISCONNECTING = 13,
    SDT_ACK = 14,
    SDT_NAK = 15,
    SDT_GET_SESSIONS = 16,
    SDT_SESSIONS = 17,
    // Vectors from here on end the walk of a block as malformed.
    SDT_VECTOR_LIMIT = 18,
};

namespace sdtwire {

// Vectors that travel only inside a client block of protocol kProtocolSdt.
bool IsWrappedVector(std::uint32_t vector);

// Protocol identifier of a client block carrying wrapped SDT PDUs, and the
// identifier SESSIONS lists for SDT's own sessions.
constexpr std::uint32_t kProtocolSdt = 1;
constexpr std::uint16_t kMemberAll = 0xFFFF;
constexpr std::uint16_t kMemberNone = 0;
constexpr std::uint16_t kNoMak = 0xFFFF;
constexpr std::uint8_t kAdHocExpiry = 255;

// Client data a single send carries, and the datagram that it makes with
// the root layer, a wrapper and one client block around it.
constexpr std::size_t kMaxClientData = 1400;
constexpr std::size_t kWrapperHeaderSize = 20;
constexpr std::size_t kClientBlockOverhead = 10;
constexpr std::size_t kMaxDatagram = 38 + 3 + kWrapperHeaderSize + kClientBlockOverhead + kMaxClientData;
constexpr std::size_t kMaxJoinData = 58;
constexpr std::size_t kParamBlockSize = 8;

// Walks the SDT PDUs of a root PDU's data or of a client block of
// protocol kProtocolSdt: one-byte vectors, no header.
inline CPduWalker MakeSdtWalker(const std::uint8_t *block, std::size_t size)
{
    return CPduWalker(block, size, 1, 0, SDT_VECTOR_LIMIT);
}

// Opens an SDT PDU with V, H (empty) and D set; End fills its length.
std::size_t BeginPdu(CWireWriter &writer, std::uint8_t vector);
bool EndPdu(CWireWriter &writer, std::size_t start);

// Transport address: type 0 (the packet's sender), 1 (IPv4: port, address)
// or 2 (IPv6: port, address). The unset address is written as type 0.
std::size_t AddressSize(const CIPAddr &address);
bool WriteAddress(CWireWriter &writer, const CIPAddr &address);
// The address read takes the interface of the packet's source; type 0
// yields the source itself. Any other type fails: its length is unknown,
// so nothing after it can be found.
bool ReadAddress(CWireReader &reader, const CIPAddr &source, CIPAddr &address);

bool WriteParams(CWireWriter &writer, const sdtsessparams &params);
bool ReadParams(CWireReader &reader, sdtsessparams &params);

struct Join
{
    CID member;
    std::uint16_t memberId = 0;
    std::uint16_t channel = 0;
    std::uint16_t reciprocal = 0;
    std::uint32_t totalSeq = 0;
    std::uint32_t reliableSeq = 0;
    CIPAddr destination;
    sdtsessparams params;
};
bool WriteJoin(CWireWriter &writer, const Join &join);
// Fails on a cut field or an unknown address type; the trailing ad-hoc
// expiry is not needed. The length limit is the receiver's to apply.
bool ParseJoin(const std::uint8_t *data, std::size_t size, const CIPAddr &source, Join &join);

struct JoinAccept
{
    CID leader;
    std::uint16_t channel = 0;
    std::uint16_t memberId = 0;
    std::uint32_t reliableSeq = 0;
    std::uint16_t reciprocal = 0;
};
bool WriteJoinAccept(CWireWriter &writer, const JoinAccept &accept);
// Exactly 26 bytes.
bool ParseJoinAccept(const std::uint8_t *data, std::size_t size, JoinAccept &accept);

// JOIN_REFUSE (exactly 25 bytes) and LEAVING (at least 25) share a layout.
struct LeaderReply
{
    CID leader;
    std::uint16_t channel = 0;
    std::uint16_t memberId = 0;
    std::uint32_t reliableSeq = 0;
    std::uint8_t code = 0;
};
bool WriteJoinRefuse(CWireWriter &writer, const LeaderReply &refuse);
bool ParseJoinRefuse(const std::uint8_t *data, std::size_t size, LeaderReply &refuse);
bool WriteLeaving(CWireWriter &writer, const LeaderReply &leaving);
bool ParseLeaving(const std::uint8_t *data, std::size_t size, LeaderReply &leaving);

struct Nak
{
    CID leader;
    std::uint16_t channel = 0;
    std::uint16_t memberId = 0;
    std::uint32_t reliableSeq = 0;
    std::uint32_t firstMissed = 0;
    std::uint32_t lastMissed = 0;
};
bool WriteNak(CWireWriter &writer, const Nak &nak);
// At least 32 bytes.
bool ParseNak(const std::uint8_t *data, std::size_t size, Nak &nak);

bool WriteGetSessions(CWireWriter &writer, const CID &component);
// Exactly 16 bytes.
bool ParseGetSessions(const std::uint8_t *data, std::size_t size, CID &component);

// One block of a SESSIONS PDU: member ID 0 for a channel the component
// leads, else the member ID it holds on another leader's channel.
struct SessionsBlock
{
    std::uint16_t memberId = 0;
    CID owner; // member blocks only
    std::uint16_t channel = 0;
    CIPAddr destination;
    CIPAddr source;
    std::uint16_t reciprocal = 0; // member blocks only
    std::uint16_t protocolCount = 0;
    // protocolCount big-endian identifiers, in the received datagram when
    // parsed; when written, from protocols.
    const std::uint8_t *protocolBytes = nullptr;
    const std::uint32_t *protocols = nullptr;

    bool IsOwner() const { return memberId == 0; }
    std::uint32_t Protocol(std::size_t index) const;
};
// Writes one block (the SESSIONS PDU around it is BeginPdu/EndPdu).
bool WriteSessionsBlock(CWireWriter &writer, const SessionsBlock &block);
// Reads the next block, every field and the identifier list bounded;
// fails on the first block that is incomplete or has an unknown address.
bool ReadSessionsBlock(CWireReader &reader, const CIPAddr &source, SessionsBlock &block);

struct WrapperHeader
{
    std::uint16_t channel = 0;
    std::uint32_t totalSeq = 0;
    std::uint32_t reliableSeq = 0;
    std::uint32_t oldestAvailable = 0;
    std::uint16_t firstMak = kNoMak;
    std::uint16_t lastMak = kNoMak;
    std::uint16_t makThreshold = 0;
};
// Opens a REL_WRAP or UNREL_WRAP and writes its header; client blocks
// follow, and EndPdu closes it.
std::size_t BeginWrapper(CWireWriter &writer, bool reliable, const WrapperHeader &header);
// At least the 20-byte header; body is what follows it.
bool ParseWrapper(const std::uint8_t *data, std::size_t size, WrapperHeader &header,
                  const std::uint8_t *&body, std::size_t &bodySize);

struct ClientBlock
{
    std::uint16_t memberId = kMemberAll;
    std::uint32_t protocol = 0;
    std::uint16_t association = 0;
    const std::uint8_t *data = nullptr;
    std::size_t dataSize = 0;
};
// Walks the client blocks of a wrapper body (2-byte vector, 6-byte header)
// with their inheritance.
inline CPduWalker MakeClientBlockWalker(const std::uint8_t *body, std::size_t size)
{
    return CPduWalker(body, size, 2, 6);
}
ClientBlock ToClientBlock(const CPduWalker::Fields &fields);
// Writes a whole client block, leaving out the vector, header or data that
// equal previous's (the block before it in the same wrapper, or null).
bool WriteClientBlock(CWireWriter &writer, const ClientBlock &block, const ClientBlock *previous);
// Opens a client block with every field; its data (wrapped SDT PDUs or a
// client protocol's PDUs) follows, and EndClientBlock closes it.
std::size_t BeginClientBlock(CWireWriter &writer, std::uint16_t memberId, std::uint32_t protocol,
                             std::uint16_t association);
bool EndClientBlock(CWireWriter &writer, std::size_t start);

// The SDT PDUs that travel inside wrappers; which fields count depends on
// the vector.
struct WrappedPdu
{
    std::uint8_t vector = 0;
    std::uint32_t protocol = 0;    // CONNECT to DISCONNECTING
    std::uint8_t reason = 0;       // CONNECT_REFUSE, DISCONNECTING
    std::uint32_t reliableSeq = 0; // ACK
    sdtsessparams params;          // CHANNEL_PARAMS
};
bool WriteWrapped(CWireWriter &writer, const WrappedPdu &pdu);
// Checks the data length and the association the vector asks for (0 for
// the leader's PDUs, the leader's channel for the member's answers); false
// for anything to ignore, the base-layer vectors included.
bool ParseWrapped(std::uint32_t vector, std::uint16_t association, const std::uint8_t *data,
                  std::size_t size, WrappedPdu &pdu);

} // namespace sdtwire
