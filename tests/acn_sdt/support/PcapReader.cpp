#include "tests/acn_sdt/support/PcapReader.h"

#include "acn/base/PduCodec.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr std::uint32_t kMagic = 0xa1b2c3d4;
constexpr std::uint32_t kLinkTypeIPv4 = 228;
constexpr std::size_t kFileHeaderSize = 24;
constexpr std::size_t kRecordHeaderSize = 16;
constexpr std::uint8_t kProtocolUdp = 17;

// The pcap headers are in the writer's byte order, which is ours.
std::uint32_t HostU32(const std::uint8_t *at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

bool ReadPacket(const std::uint8_t *packet, std::size_t size, PcapReader::Datagram &out)
{
    std::uint8_t versionLength = 0;
    if (!ReadU8(packet, size, versionLength) || versionLength >> 4 != 4)
        return false;
    const std::size_t ipHeader = static_cast<std::size_t>(versionLength & 0x0F) * 4;
    std::uint8_t protocol = 0;
    if (ipHeader < 20 || size < ipHeader + 8 || !ReadU8(packet + 9, size - 9, protocol) ||
        protocol != kProtocolUdp)
        return false;
    ReadU32BE(packet + 12, size - 12, out.sourceIp);
    ReadU32BE(packet + 16, size - 16, out.destinationIp);
    const std::uint8_t *udp = packet + ipHeader;
    std::uint16_t udpLength = 0;
    ReadU16BE(udp, 8, out.sourcePort);
    ReadU16BE(udp + 2, 6, out.destinationPort);
    ReadU16BE(udp + 4, 4, udpLength);
    if (udpLength < 8 || udpLength > size - ipHeader)
        return false;
    out.payload.assign(udp + 8, udp + udpLength);
    return true;
}

} // namespace

bool PcapReader::ReadAll(const std::string &path, std::vector<Datagram> &datagrams, std::string &error)
{
    datagrams.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot be opened";
        return false;
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (bytes.size() < kFileHeaderSize || HostU32(bytes.data()) != kMagic ||
        HostU32(bytes.data() + 20) != kLinkTypeIPv4) {
        error = path + ": not a raw IPv4 pcap file";
        return false;
    }
    for (std::size_t at = kFileHeaderSize; at < bytes.size();) {
        if (bytes.size() - at < kRecordHeaderSize) {
            error = path + ": record header cut short";
            return false;
        }
        const std::uint32_t captured = HostU32(bytes.data() + at + 8);
        at += kRecordHeaderSize;
        if (captured > bytes.size() - at) {
            error = path + ": record cut short";
            return false;
        }
        Datagram datagram;
        if (!ReadPacket(bytes.data() + at, captured, datagram)) {
            error = path + ": record " + std::to_string(datagrams.size() + 1) + " is no IPv4 UDP datagram";
            return false;
        }
        datagrams.push_back(std::move(datagram));
        at += captured;
    }
    return true;
}
