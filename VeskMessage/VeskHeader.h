#pragma once

#include <QByteArray>
#include <QtGlobal>

class QDataStream;

// Values of the header's protid field. Unknown values are routed like 2..6.
enum VeskProtocolId : quint16 {
    PROT_COMMAND = 0,
    PROT_LNKINFO = 1,
    PROT_MODINFO = 2,
    PROT_ASCII = 3,
    PROT_DOWNLOAD = 4,
    PROT_RAWVESK = 5,
    PROT_BINARY = 6,
};

// Name shown in frame dumps ("PROT_MODINFO(ping)" for 2); empty for unknown ids.
const char *veskProtocolName(quint16 protId);

// CRC-16/USB. The register starts as the complement of the seed's low 16
// bits, so seed 0 gives the standard preset 0xFFFF.
quint16 crc16(quint32 seed, const unsigned char *data, int count);

// The 16-byte frame header; big-endian on the wire.
class VeskHeader
{
public:
    static constexpr int kSize = 16;
    static constexpr quint32 kBroadcastId = 0xFFFFFFFFu;

    VeskHeader() = default;
    VeskHeader(quint32 srcId, quint32 destId, quint16 protId);

    // Parses up to 16 bytes; fields the data does not reach stay 0.
    static VeskHeader fromBytes(const char *data, int size);
    static VeskHeader fromBytes(const QByteArray &data) { return fromBytes(data.constData(), data.size()); }

    static int size() { return kSize; }

    quint32 destId() const { return m_destId; }
    quint32 srcId() const { return m_srcId; }
    quint16 trId() const { return m_trId; }
    quint16 protId() const { return m_protId; }
    quint16 length() const { return m_length; }
    quint16 checksum() const { return m_checksum; }

    void setSrcId(quint32 id);
    void setDestId(quint32 id);
    void setLength(quint16 length);
    // Raw setters for building replies and test frames; they leave the checksum alone.
    void setTrId(quint16 trId) { m_trId = trId; }
    void setProtId(quint16 protId) { m_protId = protId; }
    void setChecksum(quint16 checksum) { m_checksum = checksum; }

    QByteArray toByteArray() const;
    void writeTo(unsigned char out[kSize]) const;
    quint16 computeChecksum() const;
    bool isValid() const { return computeChecksum() == m_checksum; }
    void updateChecksum() { m_checksum = computeChecksum(); }

    bool operator==(const VeskHeader &other) const;
    bool operator!=(const VeskHeader &other) const { return !(*this == other); }

private:
    quint32 m_destId = 0;
    quint32 m_srcId = 0;
    quint16 m_trId = 0;
    quint16 m_protId = 0;
    quint16 m_length = 0;
    quint16 m_checksum = 0;
};

QDataStream &operator>>(QDataStream &in, VeskHeader &header);
QDataStream &operator<<(QDataStream &out, const VeskHeader &header);
