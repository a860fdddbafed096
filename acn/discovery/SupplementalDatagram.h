#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The supplemental channel's datagram: an SLPv2 attribute reply with a fixed
// transaction id, carrying one attribute list.
namespace supplemental {

constexpr std::uint16_t kPort = 8427;
constexpr std::uint32_t kGroup = 0xEFFFFEFDu; // 239.255.254.253
constexpr int kMulticastTtl = 64;
constexpr std::size_t kDatagramSize = 1000;
constexpr std::size_t kHeaderSize = 20;
// The list, its header and the trailing authentication block count fill
// the 1000-byte buffer at 979 characters.
constexpr std::size_t kMaxSendList = kDatagramSize - kHeaderSize - 1;
// Peers keep received lists in 600 characters with a NUL.
constexpr std::size_t kMaxReceiveList = 599;
constexpr std::uint16_t kTransactionId = 0x223D;

// Writes the datagram for list into out (kDatagramSize bytes) and returns
// its length, or 0 when the list is longer than kMaxSendList.
std::size_t BuildDatagram(const char *list, std::size_t listLength, std::uint8_t *out);

// The receive checks: at least 20 bytes, not truncated, version 2,
// function 7, the fixed transaction id, a list length below 600 that the
// datagram holds. Length, flags, language tag and error code are not
// looked at, and the list is always read at offset 20. True with list set.
bool ParseDatagram(const std::uint8_t *data, std::size_t length, bool truncated, std::string &list);

} // namespace supplemental
