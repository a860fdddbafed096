#include "VeskMessage/VeskHeader.h"

#include "common/wire/BigEndianReader.h"

#include <QDataStream>

#include <algorithm>
#include <array>

namespace {

// Table of the reflected polynomial 0xA001, built once at compile time.
constexpr std::array<quint16, 256> makeCrcTable()
{
    std::array<quint16, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : (crc >> 1);
        table[i] = static_cast<quint16>(crc);
    }
    return table;
}

constexpr std::array<quint16, 256> kCrcTable = makeCrcTable();

void writeBe32(unsigned char *p, quint32 v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

void writeBe16(unsigned char *p, quint16 v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

} // namespace

const char *veskProtocolName(quint16 protId)
{
    switch (protId) {
    case PROT_COMMAND:
        return "PROT_COMMAND";
    case PROT_LNKINFO:
        return "PROT_LNKINFO";
    case PROT_MODINFO:
        return "PROT_MODINFO(ping)";
    case PROT_ASCII:
        return "PROT_ASCII";
    case PROT_DOWNLOAD:
        return "PROT_DOWNLOAD";
    case PROT_RAWVESK:
        return "PROT_RAWVESK";
    case PROT_BINARY:
        return "PROT_BINARY";
    default:
        return "";
    }
}

quint16 crc16(quint32 seed, const unsigned char *data, int count)
{
    quint16 crc = static_cast<quint16>(~seed & 0xFFFFu);
    for (int i = 0; i < count; ++i)
        crc = static_cast<quint16>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFFu]);
    return static_cast<quint16>(~crc & 0xFFFFu);
}

VeskHeader::VeskHeader(quint32 srcId, quint32 destId, quint16 protId)
    : m_destId(destId), m_srcId(srcId), m_protId(protId)
{
    updateChecksum();
}

VeskHeader VeskHeader::fromBytes(const char *data, int size)
{
    // Missing bytes read as 0: the router reads the srcid of any datagram,
    // however short, before it drops or rejects it.
    char padded[kSize] = {};
    if (data && size > 0)
        std::copy_n(data, qMin(size, int(kSize)), padded);
    BigEndianReader in(padded, kSize);
    VeskHeader h;
    in.readU32(h.m_destId);
    in.readU32(h.m_srcId);
    in.readU16(h.m_trId);
    in.readU16(h.m_protId);
    in.readU16(h.m_length);
    in.readU16(h.m_checksum);
    return h;
}

void VeskHeader::setSrcId(quint32 id)
{
    m_srcId = id;
    updateChecksum();
}

void VeskHeader::setDestId(quint32 id)
{
    m_destId = id;
    updateChecksum();
}

void VeskHeader::setLength(quint16 length)
{
    m_length = length;
    updateChecksum();
}

void VeskHeader::writeTo(unsigned char out[kSize]) const
{
    writeBe32(out, m_destId);
    writeBe32(out + 4, m_srcId);
    writeBe16(out + 8, m_trId);
    writeBe16(out + 10, m_protId);
    writeBe16(out + 12, m_length);
    writeBe16(out + 14, m_checksum);
}

QByteArray VeskHeader::toByteArray() const
{
    unsigned char buf[kSize];
    writeTo(buf);
    return QByteArray(reinterpret_cast<const char *>(buf), kSize);
}

quint16 VeskHeader::computeChecksum() const
{
    unsigned char buf[kSize];
    writeTo(buf);
    return crc16(0, buf, kSize - 2);
}

bool VeskHeader::operator==(const VeskHeader &o) const
{
    return m_destId == o.m_destId && m_srcId == o.m_srcId && m_trId == o.m_trId &&
           m_protId == o.m_protId && m_length == o.m_length && m_checksum == o.m_checksum;
}

QDataStream &operator>>(QDataStream &in, VeskHeader &header)
{
    // Field by field, as a big-endian stream reads them: a field the stream
    // does not hold completely reads as 0.
    char buf[VeskHeader::kSize] = {};
    const int got = qMax(0, in.readRawData(buf, VeskHeader::kSize));
    static constexpr int kFieldEnds[] = {4, 8, 10, 12, 14, 16};
    int complete = 0;
    for (int end : kFieldEnds)
        if (end <= got)
            complete = end;
    header = VeskHeader::fromBytes(buf, complete);
    return in;
}

QDataStream &operator<<(QDataStream &out, const VeskHeader &header)
{
    unsigned char buf[VeskHeader::kSize];
    header.writeTo(buf);
    out.writeRawData(reinterpret_cast<const char *>(buf), VeskHeader::kSize);
    return out;
}
