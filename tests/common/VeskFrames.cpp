#include "common/VeskFrames.h"

#include "VeskMessage/VeskHeader.h"

#include <QDataStream>
#include <QIODevice>

namespace testsupport {

QByteArray frame(quint32 src, quint32 dest, quint16 protId, const QByteArray &payload)
{
    VeskHeader header(src, dest, protId);
    header.setLength(quint16(payload.size())); // also recomputes the checksum
    return header.toByteArray() + payload;
}

QByteArray linkInfo(quint32 src, const QVector<quint32> &ids)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly); // big-endian
    out << quint16(1) << quint16(ids.size());
    for (quint32 id : ids)
        out << id;
    return frame(src, VeskHeader::kBroadcastId, PROT_LNKINFO, payload);
}

QByteArray command(quint32 src, quint32 dest, quint16 commandId)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << commandId;
    return frame(src, dest, PROT_COMMAND, payload);
}

} // namespace testsupport
