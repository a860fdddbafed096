#include "acn/discovery/SupplementalDatagram.h"

#include "acn/base/PduCodec.h"

#include <cstring>

namespace supplemental {

namespace {
constexpr std::uint8_t kVersion = 2;
constexpr std::uint8_t kAttributeReply = 7;
} // namespace

std::size_t BuildDatagram(const char *list, std::size_t listLength, std::uint8_t *out)
{
    if (listLength > kMaxSendList)
        return 0;
    const std::size_t total = listLength + kHeaderSize + 1;
    std::memset(out, 0, kDatagramSize);
    std::uint8_t *position = out;
    *position++ = kVersion;
    *position++ = kAttributeReply;
    position = WriteBigEndian(position, static_cast<std::uint32_t>(total) >> 16, 1);
    position = WriteBigEndian(position, static_cast<std::uint32_t>(total), 2);
    position = WriteBigEndian(position, 0, 2); // flags
    position += 3;                               // next extension offset
    position = WriteBigEndian(position, kTransactionId, 2);
    position = WriteBigEndian(position, 2, 2);   // language tag length
    *position++ = 'e';
    *position++ = 'n';
    position = WriteBigEndian(position, 0, 2);   // error code
    position = WriteBigEndian(position, static_cast<std::uint32_t>(listLength), 2);
    if (listLength != 0)
        std::memcpy(position, list, listLength);
    // The authentication block count after the list stays 0.
    return total;
}

bool ParseDatagram(const std::uint8_t *data, std::size_t length, bool truncated, std::string &list)
{
    if (truncated || length < kHeaderSize)
        return false;
    std::uint8_t version = 0;
    std::uint8_t function = 0;
    std::uint16_t transaction = 0;
    std::uint16_t listLength = 0;
    if (!ReadU8(data, length, version) || !ReadU8(data + 1, length - 1, function) ||
        !ReadU16BE(data + 10, length - 10, transaction) || !ReadU16BE(data + 18, length - 18, listLength))
        return false;
    if (version != kVersion || function != kAttributeReply || transaction != kTransactionId)
        return false;
    if (listLength > kMaxReceiveList || length - kHeaderSize < listLength)
        return false;
    list.assign(reinterpret_cast<const char *>(data + kHeaderSize), listLength);
    // A NUL inside ends the list, as it would for a peer keeping it as C text.
    list.resize(std::strlen(list.c_str()));
    return true;
}

} // namespace supplemental
