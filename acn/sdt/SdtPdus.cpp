#include "acn/sdt/SdtPdus.h"

#include "acn/sdt/WireCursor.h"

namespace sdtwire {

namespace {

constexpr std::uint8_t kAddressNone = 0;
constexpr std::uint8_t kAddressIPv4 = 1;
constexpr std::uint8_t kAddressIPv6 = 2;
constexpr std::uint8_t kNakOutboundFlag = 0x80;

bool IsUnset(const CIPAddr &address)
{
    return address == CIPAddr();
}

bool WriteLeaderReply(CWireWriter &writer, std::uint8_t vector, const LeaderReply &reply)
{
    const std::size_t start = BeginPdu(writer, vector);
    writer.Cid(reply.leader);
    writer.U16(reply.channel);
    writer.U16(reply.memberId);
    writer.U32(reply.reliableSeq);
    writer.U8(reply.code);
    return EndPdu(writer, start);
}

bool ReadLeaderReply(CWireReader &reader, LeaderReply &reply)
{
    LeaderReply read;
    reader.Cid(read.leader);
    reader.U16(read.channel);
    reader.U16(read.memberId);
    reader.U32(read.reliableSeq);
    reader.U8(read.code);
    if (!reader.Ok())
        return false;
    reply = read;
    return true;
}

} // namespace

bool IsWrappedVector(std::uint32_t vector)
{
    return vector == SDT_CHANNEL_PARAMS || vector == SDT_LEAVE ||
           (vector >= SDT_CONNECT && vector <= SDT_ACK);
}

std::size_t BeginPdu(CWireWriter &writer, std::uint8_t vector)
{
    const std::size_t start = writer.BeginPdu();
    writer.U8(vector);
    return start;
}

bool EndPdu(CWireWriter &writer, std::size_t start)
{
    return writer.EndPdu(start, true, true, true);
}

std::size_t AddressSize(const CIPAddr &address)
{
    if (IsUnset(address))
        return 1;
    return address.IsIPv4() ? 7 : 19;
}

bool WriteAddress(CWireWriter &writer, const CIPAddr &address)
{
    if (IsUnset(address))
        return writer.U8(kAddressNone);
    if (address.IsIPv4()) {
        writer.U8(kAddressIPv4);
        writer.U16(address.GetPort());
        return writer.U32(address.GetIPv4());
    }
    writer.U8(kAddressIPv6);
    writer.U16(address.GetPort());
    return writer.Bytes(address.GetAddressBytes(), CIPAddr::kAddressSize);
}

bool ReadAddress(CWireReader &reader, const CIPAddr &source, CIPAddr &address)
{
    std::uint8_t type = 0;
    if (!reader.U8(type))
        return false;
    CIPAddr read;
    read.SetInterface(source.GetInterface());
    std::uint16_t port = 0;
    switch (type) {
    case kAddressNone:
        address = source;
        return true;
    case kAddressIPv4: {
        std::uint32_t ipv4 = 0;
        reader.U16(port);
        if (!reader.U32(ipv4))
            return false;
        read.SetIPv4(ipv4);
        break;
    }
    case kAddressIPv6: {
        const std::uint8_t *bytes = nullptr;
        reader.U16(port);
        if (!reader.Bytes(bytes, CIPAddr::kAddressSize))
            return false;
        read.SetIPv6(bytes);
        break;
    }
    default:
        return false;
    }
    read.SetPort(port);
    address = read;
    return true;
}

bool WriteParams(CWireWriter &writer, const sdtsessparams &params)
{
    writer.U8(params.expiry);
    writer.U8(params.nakOutbound ? kNakOutboundFlag : 0);
    writer.U16(params.nakHoldoff);
    writer.U16(params.nakModulus);
    return writer.U16(params.nakMaxWait);
}

bool ReadParams(CWireReader &reader, sdtsessparams &params)
{
    sdtsessparams read;
    std::uint8_t flags = 0;
    reader.U8(read.expiry);
    reader.U8(flags);
    reader.U16(read.nakHoldoff);
    reader.U16(read.nakModulus);
    if (!reader.U16(read.nakMaxWait))
        return false;
    read.nakOutbound = (flags & kNakOutboundFlag) != 0;
    params = read;
    return true;
}

bool WriteJoin(CWireWriter &writer, const Join &join)
{
    const std::size_t start = BeginPdu(writer, SDT_JOIN);
    writer.Cid(join.member);
    writer.U16(join.memberId);
    writer.U16(join.channel);
    writer.U16(join.reciprocal);
    writer.U32(join.totalSeq);
    writer.U32(join.reliableSeq);
    WriteAddress(writer, join.destination);
    WriteParams(writer, join.params);
    writer.U8(kAdHocExpiry);
    return EndPdu(writer, start);
}

bool ParseJoin(const std::uint8_t *data, std::size_t size, const CIPAddr &source, Join &join)
{
    CWireReader reader(data, size);
    Join read;
    reader.Cid(read.member);
    reader.U16(read.memberId);
    reader.U16(read.channel);
    reader.U16(read.reciprocal);
    reader.U32(read.totalSeq);
    reader.U32(read.reliableSeq);
    if (!reader.Ok() || !ReadAddress(reader, source, read.destination) ||
        !ReadParams(reader, read.params))
        return false;
    join = read;
    return true;
}

bool WriteJoinAccept(CWireWriter &writer, const JoinAccept &accept)
{
    const std::size_t start = BeginPdu(writer, SDT_JOIN_ACCEPT);
    writer.Cid(accept.leader);
    writer.U16(accept.channel);
    writer.U16(accept.memberId);
    writer.U32(accept.reliableSeq);
    writer.U16(accept.reciprocal);
    return EndPdu(writer, start);
}

bool ParseJoinAccept(const std::uint8_t *data, std::size_t size, JoinAccept &accept)
{
    if (size != 26)
        return false;
    CWireReader reader(data, size);
    JoinAccept read;
    reader.Cid(read.leader);
    reader.U16(read.channel);
    reader.U16(read.memberId);
    reader.U32(read.reliableSeq);
    if (!reader.U16(read.reciprocal))
        return false;
    accept = read;
    return true;
}

bool WriteJoinRefuse(CWireWriter &writer, const LeaderReply &refuse)
{
    return WriteLeaderReply(writer, SDT_JOIN_REFUSE, refuse);
}

bool ParseJoinRefuse(const std::uint8_t *data, std::size_t size, LeaderReply &refuse)
{
    if (size != 25)
        return false;
    CWireReader reader(data, size);
    return ReadLeaderReply(reader, refuse);
}

bool WriteLeaving(CWireWriter &writer, const LeaderReply &leaving)
{
    return WriteLeaderReply(writer, SDT_LEAVING, leaving);
}

bool ParseLeaving(const std::uint8_t *data, std::size_t size, LeaderReply &leaving)
{
    CWireReader reader(data, size);
    return ReadLeaderReply(reader, leaving);
}

bool WriteNak(CWireWriter &writer, const Nak &nak)
{
    const std::size_t start = BeginPdu(writer, SDT_NAK);
    writer.Cid(nak.leader);
    writer.U16(nak.channel);
    writer.U16(nak.memberId);
    writer.U32(nak.reliableSeq);
    writer.U32(nak.firstMissed);
    writer.U32(nak.lastMissed);
    return EndPdu(writer, start);
}

bool ParseNak(const std::uint8_t *data, std::size_t size, Nak &nak)
{
    CWireReader reader(data, size);
    Nak read;
    reader.Cid(read.leader);
    reader.U16(read.channel);
    reader.U16(read.memberId);
    reader.U32(read.reliableSeq);
    reader.U32(read.firstMissed);
    if (!reader.U32(read.lastMissed))
        return false;
    nak = read;
    return true;
}

bool WriteGetSessions(CWireWriter &writer, const CID &component)
{
    const std::size_t start = BeginPdu(writer, SDT_GET_SESSIONS);
    writer.Cid(component);
    return EndPdu(writer, start);
}

bool ParseGetSessions(const std::uint8_t *data, std::size_t size, CID &component)
{
    if (size != CID::kSize)
        return false;
    component.SetBytes(data);
    return true;
}

std::uint32_t SessionsBlock::Protocol(std::size_t index) const
{
    if (index >= protocolCount)
        return 0;
    if (protocols)
        return protocols[index];
    // ReadSessionsBlock took 4 bytes for every protocol of the count.
    CWireReader reader(protocolBytes + 4 * index, 4);
    std::uint32_t protocol = 0;
    reader.U32(protocol);
    return protocol;
}

bool WriteSessionsBlock(CWireWriter &writer, const SessionsBlock &block)
{
    writer.U16(block.memberId);
    if (!block.IsOwner())
        writer.Cid(block.owner);
    writer.U16(block.channel);
    WriteAddress(writer, block.destination);
    WriteAddress(writer, block.source);
    if (!block.IsOwner())
        writer.U16(block.reciprocal);
    writer.U16(block.protocolCount);
    for (std::size_t i = 0; i < block.protocolCount; ++i)
        writer.U32(block.Protocol(i));
    return writer.Ok();
}

bool ReadSessionsBlock(CWireReader &reader, const CIPAddr &source, SessionsBlock &block)
{
    SessionsBlock read;
    reader.U16(read.memberId);
    if (!read.IsOwner())
        reader.Cid(read.owner);
    reader.U16(read.channel);
    if (!reader.Ok() || !ReadAddress(reader, source, read.destination) ||
        !ReadAddress(reader, source, read.source))
        return false;
    if (!read.IsOwner())
        reader.U16(read.reciprocal);
    reader.U16(read.protocolCount);
    // A count the rest cannot hold fails here rather than at the listing.
    if (!reader.Bytes(read.protocolBytes, std::size_t(read.protocolCount) * 4))
        return false;
    block = read;
    return true;
}

std::size_t BeginWrapper(CWireWriter &writer, bool reliable, const WrapperHeader &header)
{
    const std::size_t start = BeginPdu(writer, reliable ? SDT_REL_WRAP : SDT_UNREL_WRAP);
    writer.U16(header.channel);
    writer.U32(header.totalSeq);
    writer.U32(header.reliableSeq);
    writer.U32(header.oldestAvailable);
    writer.U16(header.firstMak);
    writer.U16(header.lastMak);
    writer.U16(header.makThreshold);
    return start;
}

bool ParseWrapper(const std::uint8_t *data, std::size_t size, WrapperHeader &header,
                  const std::uint8_t *&body, std::size_t &bodySize)
{
    CWireReader reader(data, size);
    WrapperHeader read;
    reader.U16(read.channel);
    reader.U32(read.totalSeq);
    reader.U32(read.reliableSeq);
    reader.U32(read.oldestAvailable);
    reader.U16(read.firstMak);
    reader.U16(read.lastMak);
    if (!reader.U16(read.makThreshold))
        return false;
    header = read;
    body = reader.Position();
    bodySize = reader.Remaining();
    return true;
}

ClientBlock ToClientBlock(const CPduWalker::Fields &fields)
{
    ClientBlock block;
    block.memberId = static_cast<std::uint16_t>(fields.vector);
    // The walker hands out the 6-byte header only when all of it arrived.
    CWireReader header(fields.header, 6);
    header.U32(block.protocol);
    header.U16(block.association);
    block.data = fields.data;
    block.dataSize = fields.dataSize;
    return block;
}

bool WriteClientBlock(CWireWriter &writer, const ClientBlock &block, const ClientBlock *previous)
{
    const bool vector = !previous || previous->memberId != block.memberId;
    const bool header = !previous || previous->protocol != block.protocol ||
                        previous->association != block.association;
    bool data = true;
    if (previous && previous->dataSize == block.dataSize) {
        data = false;
        for (std::size_t i = 0; i < block.dataSize && !data; ++i)
            data = previous->data[i] != block.data[i];
    }
    const std::size_t start = writer.BeginPdu();
    if (vector)
        writer.U16(block.memberId);
    if (header) {
        writer.U32(block.protocol);
        writer.U16(block.association);
    }
    if (data)
        writer.Bytes(block.data, block.dataSize);
    return writer.EndPdu(start, vector, header, data);
}

std::size_t BeginClientBlock(CWireWriter &writer, std::uint16_t memberId, std::uint32_t protocol,
                             std::uint16_t association)
{
    const std::size_t start = writer.BeginPdu();
    writer.U16(memberId);
    writer.U32(protocol);
    writer.U16(association);
    return start;
}

bool EndClientBlock(CWireWriter &writer, std::size_t start)
{
    return writer.EndPdu(start, true, true, true);
}

bool WriteWrapped(CWireWriter &writer, const WrappedPdu &pdu)
{
    const std::size_t start = BeginPdu(writer, pdu.vector);
    switch (pdu.vector) {
    case SDT_CHANNEL_PARAMS:
        WriteParams(writer, pdu.params);
        WriteAddress(writer, CIPAddr());
        writer.U8(kAdHocExpiry);
        break;
    case SDT_LEAVE:
        break;
    case SDT_CONNECT:
    case SDT_CONNECT_ACCEPT:
    case SDT_DISCONNECT:
        writer.U32(pdu.protocol);
        break;
    case SDT_CONNECT_REFUSE:
    case SDT_DISCONNECTING:
        writer.U32(pdu.protocol);
        writer.U8(pdu.reason);
        break;
    case SDT_ACK:
        writer.U32(pdu.reliableSeq);
        break;
    default:
        return false;
    }
    return EndPdu(writer, start);
}

bool ParseWrapped(std::uint32_t vector, std::uint16_t association, const std::uint8_t *data,
                  std::size_t size, WrappedPdu &pdu)
{
    CWireReader reader(data, size);
    WrappedPdu read;
    read.vector = static_cast<std::uint8_t>(vector);
    switch (vector) {
    case SDT_CHANNEL_PARAMS:
        if (!ReadParams(reader, read.params))
            return false;
        break;
    case SDT_LEAVE:
        break;
    case SDT_CONNECT:
    case SDT_DISCONNECT:
        if (association != 0 || size != 4)
            return false;
        reader.U32(read.protocol);
        break;
    case SDT_CONNECT_ACCEPT:
        if (association == 0 || size != 4)
            return false;
        reader.U32(read.protocol);
        break;
    case SDT_CONNECT_REFUSE:
    case SDT_DISCONNECTING:
        if (association == 0 || size != 5)
            return false;
        reader.U32(read.protocol);
        reader.U8(read.reason);
        break;
    case SDT_ACK:
        if (association == 0 || size != 4)
            return false;
        reader.U32(read.reliableSeq);
        break;
    default:
        return false;
    }
    if (!reader.Ok())
        return false;
    pdu = read;
    return true;
}

} // namespace sdtwire
