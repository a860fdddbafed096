#include "tests/acn_sdt/support/GoldenRows.h"

namespace sdttest {

namespace {

const CID kSender = CidFrom(0x10);
const CID kPeer = CidFrom(0x20);
const CID kOwner = CidFrom(0x30);

PduValue Pdu(std::uint8_t vector)
{
    PduValue pdu;
    pdu.vector = vector;
    return pdu;
}

sdtwire::WrapperHeader Header(std::uint16_t channel, std::uint32_t total, std::uint32_t reliable,
                              std::uint32_t oldest)
{
    sdtwire::WrapperHeader header;
    header.channel = channel;
    header.totalSeq = total;
    header.reliableSeq = reliable;
    header.oldestAvailable = oldest;
    return header;
}

DatagramValue Heartbeat()
{
    PduValue pdu = Pdu(SDT_UNREL_WRAP);
    pdu.wrapper = Header(3, 100, 50, 50);
    return OneRoot(kSender, pdu);
}

sdtwire::Join BaseJoin()
{
    sdtwire::Join join;
    join.member = kPeer;
    join.memberId = 1;
    join.channel = 3;
    join.reciprocal = 0;
    join.totalSeq = 100;
    join.reliableSeq = 50;
    return join;
}

DatagramValue JoinNone()
{
    PduValue pdu = Pdu(SDT_JOIN);
    pdu.join = BaseJoin();
    return OneRoot(kSender, pdu);
}

DatagramValue JoinIpv4()
{
    PduValue pdu = Pdu(SDT_JOIN);
    pdu.join = BaseJoin();
    pdu.join.reciprocal = 7;
    pdu.join.destination = Ipv4(-1, "239.192.0.1", 5568);
    return OneRoot(kSender, pdu);
}

DatagramValue JoinIpv6()
{
    PduValue pdu = Pdu(SDT_JOIN);
    pdu.join = BaseJoin();
    const std::uint8_t group[16] = {0xff, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    pdu.join.destination.SetIPv6(group);
    pdu.join.destination.SetPort(5568);
    pdu.join.params.expiry = 10;
    pdu.join.params.nakOutbound = true;
    pdu.join.params.nakHoldoff = 5;
    pdu.join.params.nakModulus = 100;
    pdu.join.params.nakMaxWait = 40;
    return OneRoot(kSender, pdu);
}

DatagramValue JoinAccept()
{
    PduValue pdu = Pdu(SDT_JOIN_ACCEPT);
    pdu.accept.leader = kPeer;
    pdu.accept.channel = 3;
    pdu.accept.memberId = 1;
    pdu.accept.reliableSeq = 50;
    pdu.accept.reciprocal = 7;
    return OneRoot(kSender, pdu);
}

DatagramValue Reply(std::uint8_t vector, std::uint8_t code)
{
    PduValue pdu = Pdu(vector);
    pdu.reply.leader = kPeer;
    pdu.reply.channel = 3;
    pdu.reply.memberId = 1;
    pdu.reply.reliableSeq = 50;
    pdu.reply.code = code;
    return OneRoot(kSender, pdu);
}

DatagramValue JoinRefuse() { return Reply(SDT_JOIN_REFUSE, 4); }
DatagramValue Leaving() { return Reply(SDT_LEAVING, 11); }

PduValue NakPdu()
{
    PduValue pdu = Pdu(SDT_NAK);
    pdu.nak.leader = kPeer;
    pdu.nak.channel = 3;
    pdu.nak.memberId = 1;
    pdu.nak.reliableSeq = 50;
    pdu.nak.firstMissed = 51;
    pdu.nak.lastMissed = 53;
    return pdu;
}

DatagramValue Nak() { return OneRoot(kSender, NakPdu()); }

PduValue GetSessionsPdu()
{
    PduValue pdu = Pdu(SDT_GET_SESSIONS);
    pdu.component = kPeer;
    return pdu;
}

DatagramValue GetSessions() { return OneRoot(kSender, GetSessionsPdu()); }

// One wrapper holding one client block of wrapped SDT PDUs.
DatagramValue Wrapped(bool reliable, std::uint16_t channel, std::uint16_t association,
                      sdtwire::WrappedPdu wrapped)
{
    PduValue pdu = Pdu(reliable ? SDT_REL_WRAP : SDT_UNREL_WRAP);
    pdu.wrapper = Header(channel, 101, reliable ? 51 : 50, 50);
    BlockValue block;
    block.memberId = 1;
    block.protocol = sdtwire::kProtocolSdt;
    block.association = association;
    block.sdt.push_back(wrapped);
    pdu.blocks.push_back(block);
    return OneRoot(kSender, pdu);
}

sdtwire::WrappedPdu WrappedPdu(std::uint8_t vector, std::uint32_t protocol = 0,
                               std::uint8_t reason = 0)
{
    sdtwire::WrappedPdu pdu;
    pdu.vector = vector;
    pdu.protocol = protocol;
    pdu.reason = reason;
    return pdu;
}

DatagramValue Leave() { return Wrapped(true, 3, 0, WrappedPdu(SDT_LEAVE)); }

DatagramValue Ack()
{
    sdtwire::WrappedPdu ack = WrappedPdu(SDT_ACK);
    ack.reliableSeq = 50;
    return Wrapped(false, 7, 3, ack);
}

DatagramValue Connect() { return Wrapped(true, 3, 0, WrappedPdu(SDT_CONNECT, 2)); }
DatagramValue ConnectAccept() { return Wrapped(true, 7, 3, WrappedPdu(SDT_CONNECT_ACCEPT, 2)); }
DatagramValue Disconnect() { return Wrapped(true, 3, 0, WrappedPdu(SDT_DISCONNECT, 2)); }
DatagramValue ConnectRefuse()
{
    return Wrapped(true, 7, 3, WrappedPdu(SDT_CONNECT_REFUSE, 2, 1));
}
DatagramValue Disconnecting()
{
    return Wrapped(true, 7, 3, WrappedPdu(SDT_DISCONNECTING, 2, 6));
}

DatagramValue ChannelParams()
{
    sdtwire::WrappedPdu params = WrappedPdu(SDT_CHANNEL_PARAMS);
    return Wrapped(true, 3, 0, params);
}

SessionsBlockValue OwnerBlock(std::uint16_t channel, const char *group, std::uint32_t protocol)
{
    SessionsBlockValue s;
    s.block.memberId = 0;
    s.block.channel = channel;
    s.block.destination = Ipv4(-1, group, 5568);
    s.block.source = Ipv4(-1, "127.0.0.1", 49152);
    s.protocols = {protocol};
    return s;
}

DatagramValue SessionsOwners()
{
    PduValue pdu = Pdu(SDT_SESSIONS);
    pdu.sessions = {OwnerBlock(3, "239.192.0.1", 2), OwnerBlock(4, "239.192.0.2", 42)};
    return OneRoot(kSender, pdu);
}

DatagramValue SessionsMember()
{
    PduValue pdu = Pdu(SDT_SESSIONS);
    SessionsBlockValue s;
    s.block.memberId = 1;
    s.block.owner = kOwner;
    s.block.channel = 5;
    s.block.destination = Ipv4(-1, "239.192.0.5", 5568);
    s.block.source = Ipv4(-1, "127.0.0.2", 49153);
    s.block.reciprocal = 7;
    s.protocols = {2};
    pdu.sessions = {s};
    return OneRoot(kSender, pdu);
}

DatagramValue FullBlock()
{
    PduValue pdu = Pdu(SDT_UNREL_WRAP);
    pdu.wrapper = Header(3, 101, 50, 50);
    BlockValue block;
    block.memberId = sdtwire::kMemberAll;
    block.protocol = 42;
    block.data.assign(1400, 0xa5);
    pdu.blocks.push_back(block);
    return OneRoot(kSender, pdu);
}

// Range SET_PROPERTY: 2-byte addresses, equal-size data.
const std::vector<std::uint8_t> kDmpFirst = {0x70, 0x0c, 0x04, 0x21, 0x00, 0x10,
                                             0x00, 0x01, 0x00, 0x02, 0x11, 0x22};
const std::vector<std::uint8_t> kDmpSecond = {0x70, 0x0c, 0x04, 0x21, 0x00, 0x20,
                                              0x00, 0x01, 0x00, 0x02, 0x33, 0x44};

DatagramValue InheritingBlocks()
{
    PduValue pdu = Pdu(SDT_REL_WRAP);
    pdu.wrapper = Header(3, 101, 51, 50);
    BlockValue first;
    first.memberId = 1;
    first.protocol = 2;
    first.data = kDmpFirst;
    BlockValue second = first;
    second.memberId = 2;
    BlockValue third = second;
    third.data = kDmpSecond;
    pdu.blocks = {first, second, third};
    return OneRoot(kSender, pdu);
}

DatagramValue RootInheriting()
{
    DatagramValue value = Heartbeat();
    value.roots.push_back(RootValue{kSender, {GetSessionsPdu()}});
    return value;
}

DatagramValue SdtInheriting()
{
    PduValue second = NakPdu();
    second.nak.firstMissed = 60;
    second.nak.lastMissed = 61;
    DatagramValue value = OneRoot(kSender, NakPdu());
    value.roots[0].pdus.push_back(second);
    return value;
}

#define ROOT_LAYER(len)                                                                        \
    "00 10 00 00  // preamble 16, postamble 0\n"                                               \
    "41 53 43 2d 45 31 2e 31 37 00 00 00  // \"ASC-E1.17\" + 3 zero bytes\n" len               \
    "00 00 00 01  // root vector 1 (SDT)\n"                                                    \
    "10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f  // sender CID\n"

#define PEER_CID "20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f  // leader or member CID\n"

const std::vector<GoldenRow> kRows = {
    {"heartbeat", 61,
     // leader CID 10..1F, channel 3, total 100, reliable 50
     ROOT_LAYER("70 2d  // root: V H D, length 45\n")
     "70 17 02  // SDT PDU, length 23, UNREL_WRAP\n"
     "00 03 | 00 00 00 64 | 00 00 00 32 | 00 00 00 32  // channel, total, reliable, oldest\n"
     "ff ff ff ff | 00 00  // MAK first/last: nobody; threshold 0\n",
     0, 0, false, Heartbeat},
    {"join_address_none", 81,
     ROOT_LAYER("70 41  // root length 65\n")
     "70 2b 04  // SDT PDU, length 43, JOIN\n"
     PEER_CID
     "00 01 | 00 03 | 00 00  // member ID 1, channel 3, no reciprocal\n"
     "00 00 00 64 | 00 00 00 32  // total 100, reliable 50\n"
     "00  // destination: type 0, none yet\n"
     "05 00 | 00 02 | 00 32 | 00 14  // expiry 5 s, flags, holdoff 2, modulus 50, max wait 20\n"
     "ff  // ad-hoc expiry\n",
     0, 0, false, JoinNone},
    {"join_address_ipv4", 87,
     ROOT_LAYER("70 47  // root length 71\n")
     "70 31 04  // SDT PDU, length 49, JOIN\n"
     PEER_CID
     "00 01 | 00 03 | 00 07  // member ID 1, channel 3, reciprocal 7\n"
     "00 00 00 64 | 00 00 00 32  // total 100, reliable 50\n"
     "01 15 c0 ef c0 00 01  // destination: IPv4, port 5568, 239.192.0.1\n"
     "05 00 | 00 02 | 00 32 | 00 14  // default parameters\n"
     "ff  // ad-hoc expiry\n",
     0, 0, false, JoinIpv4},
    {"join_address_ipv6", 99,
     ROOT_LAYER("70 53  // root length 83\n")
     "70 3d 04  // SDT PDU, length 61, JOIN\n"
     PEER_CID
     "00 01 | 00 03 | 00 00  // member ID 1, channel 3, no reciprocal\n"
     "00 00 00 64 | 00 00 00 32  // total 100, reliable 50\n"
     "02 15 c0  // destination: IPv6, port 5568\n"
     "ff 18 00 00 00 00 00 00 00 00 00 00 00 00 00 01  // ff18::1\n"
     "0a 80 | 00 05 | 00 64 | 00 28  // expiry 10 s, NAK outbound, holdoff 5, modulus 100, max wait 40\n"
     "ff  // ad-hoc expiry\n",
     0, 0, false, JoinIpv6},
    {"join_accept", 67,
     ROOT_LAYER("70 33  // root length 51\n")
     "70 1d 06  // SDT PDU, length 29, JOIN_ACCEPT\n"
     PEER_CID
     "00 03 | 00 01  // channel 3, member ID 1\n"
     "00 00 00 32 | 00 07  // reliable 50, reciprocal 7\n",
     0, 0, false, JoinAccept},
    {"join_refuse", 66,
     ROOT_LAYER("70 32  // root length 50\n")
     "70 1c 05  // SDT PDU, length 28, JOIN_REFUSE\n"
     PEER_CID
     "00 03 | 00 01  // channel 3, member ID 1\n"
     "00 00 00 32 | 04  // reliable 50, code 4 (already member)\n",
     0, 0, false, JoinRefuse},
    {"leaving", 66,
     ROOT_LAYER("70 32  // root length 50\n")
     "70 1c 08  // SDT PDU, length 28, LEAVING\n"
     PEER_CID
     "00 03 | 00 01  // channel 3, member ID 1\n"
     "00 00 00 32 | 0b  // reliable 50, reason 11 (asked to leave)\n",
     0, 0, false, Leaving},
    {"nak", 73,
     ROOT_LAYER("70 39  // root length 57\n")
     "70 23 0f  // SDT PDU, length 35, NAK\n"
     PEER_CID
     "00 03 | 00 01  // channel 3, member ID 1\n"
     "00 00 00 32  // last reliable in order 50\n"
     "00 00 00 33 | 00 00 00 35  // missed 51..53\n",
     0, 0, false, Nak},
    {"get_sessions", 57,
     ROOT_LAYER("70 29  // root length 41\n")
     "70 13 10  // SDT PDU, length 19, GET_SESSIONS\n"
     PEER_CID,
     0, 0, false, GetSessions},
    {"leave", 74,
     ROOT_LAYER("70 3a  // root length 58\n")
     "70 24 01  // SDT PDU, length 36, REL_WRAP\n"
     "00 03 | 00 00 00 65 | 00 00 00 33 | 00 00 00 32  // channel 3, total 101, reliable 51, oldest 50\n"
     "ff ff ff ff | 00 00  // no MAK, threshold 0\n"
     "70 0d | 00 01  // client block, length 13, member 1\n"
     "00 00 00 01 | 00 00  // protocol SDT, association 0\n"
     "70 03 07  // LEAVE\n",
     0, 0, false, Leave},
    {"ack", 78,
     ROOT_LAYER("70 3e  // root length 62\n")
     "70 28 02  // SDT PDU, length 40, UNREL_WRAP\n"
     "00 07 | 00 00 00 65 | 00 00 00 32 | 00 00 00 32  // reciprocal channel 7, total 101, reliable 50, oldest 50\n"
     "ff ff ff ff | 00 00  // no MAK, threshold 0\n"
     "70 11 | 00 01  // client block, length 17, member 1\n"
     "00 00 00 01 | 00 03  // protocol SDT, association: leader's channel 3\n"
     "70 07 0e | 00 00 00 32  // ACK reliable 50\n",
     0, 0, false, Ack},
    {"connect", 78,
     ROOT_LAYER("70 3e  // root length 62\n")
     "70 28 01  // SDT PDU, length 40, REL_WRAP\n"
     "00 03 | 00 00 00 65 | 00 00 00 33 | 00 00 00 32  // channel 3, total 101, reliable 51, oldest 50\n"
     "ff ff ff ff | 00 00  // no MAK, threshold 0\n"
     "70 11 | 00 01  // client block, length 17, member 1\n"
     "00 00 00 01 | 00 00  // protocol SDT, association 0\n"
     "70 07 09 | 00 00 00 02  // CONNECT protocol 2\n",
     0, 0, false, Connect},
    {"connect_accept", 78,
     ROOT_LAYER("70 3e  // root length 62\n")
     "70 28 01  // SDT PDU, length 40, REL_WRAP\n"
     "00 07 | 00 00 00 65 | 00 00 00 33 | 00 00 00 32  // reciprocal channel 7, total 101, reliable 51, oldest 50\n"
     "ff ff ff ff | 00 00  // no MAK, threshold 0\n"
     "70 11 | 00 01  // client block, length 17, member 1\n"
     "00 00 00 01 | 00 03  // protocol SDT, association 3\n"
     "70 07 0a | 00 00 00 02  // CONNECT_ACCEPT protocol 2\n",
     0, 0, false, ConnectAccept},
    {"disconnect", 78,
     ROOT_LAYER("70 3e  // root length 62\n")
     "70 28 01  // SDT PDU, length 40, REL_WRAP\n"
     "00 03 | 00 00 00 65 | 00 00 00 33 | 00 00 00 32  // channel 3, total 101, reliable 51, oldest 50\n"
     "ff ff ff ff | 00 00  // no MAK, threshold 0\n"
     "70 11 | 00 01  // client block, length 17, member 1\n"
     "00 00 00 01 | 00 00  // protocol SDT, association 0\n"
     "70 07 0c | 00 00 00 02  // DISCONNECT protocol 2\n",
     0, 0, false, Disconnect},
    {"connect_refuse", 79,
     ROOT_LAYER("70 3f  // root length 63\n")
     "70 29 01  // SDT PDU, length 41, REL_WRAP\n"
     "00 07 | 00 00 00 65 | 00 00 00 33 | 00 00 00 32  // reciprocal channel 7, total 101, reliable 51, oldest 50\n"
     "ff ff ff ff | 00 00  // no MAK, threshold 0\n"
     "70 12 | 00 01  // client block, length 18, member 1\n"
     "00 00 00 01 | 00 03  // protocol SDT, association 3\n"
     "70 08 0b | 00 00 00 02 | 01  // CONNECT_REFUSE protocol 2, reason 1\n",
     0, 0, false, ConnectRefuse},
    {"disconnecting", 79,
     ROOT_LAYER("70 3f  // root length 63\n")
     "70 29 01  // SDT PDU, length 41, REL_WRAP\n"
     "00 07 | 00 00 00 65 | 00 00 00 33 | 00 00 00 32  // reciprocal channel 7, total 101, reliable 51, oldest 50\n"
     "ff ff ff ff | 00 00  // no MAK, threshold 0\n"
     "70 12 | 00 01  // client block, length 18, member 1\n"
     "00 00 00 01 | 00 03  // protocol SDT, association 3\n"
     "70 08 0d | 00 00 00 02 | 06  // DISCONNECTING protocol 2, reason 6\n",
     0, 0, false, Disconnecting},
    {"channel_params", 84,
     ROOT_LAYER("70 44  // root length 68\n")
     "70 2e 01  // SDT PDU, length 46, REL_WRAP\n"
     "00 03 | 00 00 00 65 | 00 00 00 33 | 00 00 00 32  // channel 3, total 101, reliable 51, oldest 50\n"
     "ff ff ff ff | 00 00  // no MAK, threshold 0\n"
     "70 17 | 00 01  // client block, length 23, member 1\n"
     "00 00 00 01 | 00 00  // protocol SDT, association 0\n"
     "70 0d 03  // CHANNEL_PARAMS, length 13\n"
     "05 00 | 00 02 | 00 32 | 00 14  // default parameters\n"
     "00 | ff  // ad-hoc address type 0, ad-hoc expiry\n",
     0, 0, false, ChannelParams},
    {"sessions_two_owner_blocks", 89,
     ROOT_LAYER("70 49  // root length 73\n")
     "70 33 11  // SDT PDU, length 51, SESSIONS\n"
     "00 00 | 00 03  // owner block, channel 3\n"
     "01 15 c0 ef c0 00 01  // destination 239.192.0.1:5568\n"
     "01 c0 00 7f 00 00 01  // source 127.0.0.1:49152\n"
     "00 01 | 00 00 00 02  // one protocol: 2\n"
     "00 00 | 00 04  // owner block, channel 4\n"
     "01 15 c0 ef c0 00 02  // destination 239.192.0.2:5568\n"
     "01 c0 00 7f 00 00 01  // source 127.0.0.1:49152\n"
     "00 01 | 00 00 00 2a  // one protocol: 42\n",
     0, 0, false, SessionsOwners},
    {"sessions_member_block", 83,
     ROOT_LAYER("70 43  // root length 67\n")
     "70 2d 11  // SDT PDU, length 45, SESSIONS\n"
     "00 01  // member block, member ID 1\n"
     "30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f  // owner CID\n"
     "00 05  // channel 5\n"
     "01 15 c0 ef c0 00 05  // destination 239.192.0.5:5568\n"
     "01 c0 01 7f 00 00 02  // source 127.0.0.2:49153\n"
     "00 07  // reciprocal channel 7\n"
     "00 01 | 00 00 00 02  // one protocol: 2\n",
     0, 0, false, SessionsMember},
    {"full_client_block", 1471,
     ROOT_LAYER("75 af  // root length 1455\n")
     "75 99 02  // SDT PDU, length 1433, UNREL_WRAP\n"
     "00 03 | 00 00 00 65 | 00 00 00 32 | 00 00 00 32  // channel 3, total 101, reliable 50, oldest 50\n"
     "ff ff ff ff | 00 00  // no MAK, threshold 0\n"
     "75 82 | ff ff  // client block, length 1410, every member\n"
     "00 00 00 2a | 00 00  // protocol 42, association 0\n"
     "// 1400 data bytes a5 follow\n",
     1400, 0xa5, false, FullBlock},
    {"client_blocks_inheriting", 101,
     ROOT_LAYER("70 55  // root length 85\n")
     "70 3f 01  // SDT PDU, length 63, REL_WRAP\n"
     "00 03 | 00 00 00 65 | 00 00 00 33 | 00 00 00 32  // channel 3, total 101, reliable 51, oldest 50\n"
     "ff ff ff ff | 00 00  // no MAK, threshold 0\n"
     "70 16 | 00 01  // client block, length 22, member 1\n"
     "00 00 00 02 | 00 00  // protocol 2 (DMP), association 0\n"
     "70 0c 04 21  // DMP SET_PROPERTY, range address, equal-size data, 2-byte addresses\n"
     "00 10 | 00 01 | 00 02 | 11 22  // start 16, increment 1, count 2; values\n"
     "40 04 | 00 02  // client block, length 4, member 2; header and data inherited\n"
     "10 0e  // client block, length 14; member and header inherited\n"
     "70 0c 04 21  // DMP SET_PROPERTY as above\n"
     "00 20 | 00 01 | 00 02 | 33 44  // start 32, increment 1, count 2; values\n",
     0, 0, false, InheritingBlocks},
    {"root_long_length", 62,
     "00 10 00 00  // preamble 16, postamble 0\n"
     "41 53 43 2d 45 31 2e 31 37 00 00 00  // \"ASC-E1.17\" + 3 zero bytes\n"
     "f0 00 2e  // root: L V H D, 20-bit length 46\n"
     "00 00 00 01  // root vector 1 (SDT)\n"
     "10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f  // sender CID\n"
     "70 17 02  // SDT PDU, length 23, UNREL_WRAP\n"
     "00 03 | 00 00 00 64 | 00 00 00 32 | 00 00 00 32  // channel, total, reliable, oldest\n"
     "ff ff ff ff | 00 00  // no MAK, threshold 0\n",
     0, 0, true, Heartbeat},
    {"root_inheriting_vector_and_cid", 82,
     ROOT_LAYER("70 2d  // root length 45\n")
     "70 17 02  // SDT PDU, length 23, UNREL_WRAP\n"
     "00 03 | 00 00 00 64 | 00 00 00 32 | 00 00 00 32  // channel, total, reliable, oldest\n"
     "ff ff ff ff | 00 00  // no MAK, threshold 0\n"
     "10 15  // second root PDU: D only, length 21; vector and CID inherited\n"
     "70 13 10  // SDT PDU, length 19, GET_SESSIONS\n"
     PEER_CID,
     0, 0, true, RootInheriting},
    {"sdt_inheriting_vector", 107,
     ROOT_LAYER("70 5b  // root length 91\n")
     "70 23 0f  // SDT PDU, length 35, NAK\n"
     PEER_CID
     "00 03 | 00 01 | 00 00 00 32  // channel 3, member ID 1, reliable 50\n"
     "00 00 00 33 | 00 00 00 35  // missed 51..53\n"
     "30 22  // SDT PDU: H D, length 34; vector (NAK) inherited\n"
     PEER_CID
     "00 03 | 00 01 | 00 00 00 32  // channel 3, member ID 1, reliable 50\n"
     "00 00 00 3c | 00 00 00 3d  // missed 60..61\n",
     0, 0, true, SdtInheriting},
};

#undef ROOT_LAYER
#undef PEER_CID

} // namespace

std::vector<std::uint8_t> GoldenRow::Bytes() const
{
    std::vector<std::uint8_t> bytes = FromHex(hex);
    bytes.insert(bytes.end(), fillCount, fillByte);
    return bytes;
}

const std::vector<GoldenRow> &GoldenRows()
{
    return kRows;
}

} // namespace sdttest
