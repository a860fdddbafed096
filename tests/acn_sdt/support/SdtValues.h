#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"
#include "acn/sdt/SdtPdus.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A received or built datagram as plain values, so tests (and the fuzz
// target) can say what a datagram holds without hand-walking it, and
// compare two of them by their full description. No gtest: the fuzz target
// and the benchmarks use it too.
namespace sdttest {

struct BlockValue
{
    std::uint16_t memberId = sdtwire::kMemberAll;
    std::uint32_t protocol = 0;
    std::uint16_t association = 0;
    // Protocol 1: the wrapped SDT PDUs; any other: the client data.
    std::vector<sdtwire::WrappedPdu> sdt;
    std::vector<std::uint8_t> data;
};

struct SessionsBlockValue
{
    sdtwire::SessionsBlock block;
    std::vector<std::uint32_t> protocols;
};

struct PduValue
{
    std::uint8_t vector = 0;
    sdtwire::Join join;
    sdtwire::JoinAccept accept;
    sdtwire::LeaderReply reply; // JOIN_REFUSE, LEAVING
    sdtwire::Nak nak;
    CID component; // GET_SESSIONS
    std::vector<SessionsBlockValue> sessions;
    sdtwire::WrapperHeader wrapper; // REL_WRAP, UNREL_WRAP
    std::vector<BlockValue> blocks;
};

struct RootValue
{
    CID sender;
    std::vector<PduValue> pdus;
};

struct DatagramValue
{
    std::vector<RootValue> roots;
};

// One line per field, so a mismatch shows where it is.
std::string Describe(const DatagramValue &value);

// Decodes with the codec as the engine reads; source is the address the
// datagram came from (type 0 addresses and interfaces take it). False, with
// the reason in error, on anything the codec refuses.
bool Decode(const std::uint8_t *datagram, std::size_t size, const CIPAddr &source,
            DatagramValue &value, std::string &error);

// Builds with the codec's writers: one root PDU per RootValue, client
// blocks inheriting what equals the block before them.
std::vector<std::uint8_t> Build(const DatagramValue &value);

// "00 10 | 4a // comment" -> bytes: hex pairs, anything after // ignored,
// other characters skipped.
std::vector<std::uint8_t> FromHex(const char *text);

// Value helpers.
CID CidFrom(std::uint8_t first); // first, first+1, ... first+15
CIPAddr Ipv4(std::int32_t interfaceId, const char *dotted, std::uint16_t port);
DatagramValue OneRoot(const CID &sender, PduValue pdu);

} // namespace sdttest
