#include "e2e/support/VeskFrames.h"

#include <QDataStream>
#include <QIODevice>

#include <functional>

namespace e2e::frames {

namespace {

QByteArray payloadOf(QDataStream::ByteOrder order, const std::function<void(QDataStream &)> &write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(order);
    write(out);
    return bytes;
}

} // namespace

QByteArray frame(quint32 srcId, quint32 destId, quint16 protId, const QByteArray &payload,
                 quint16 trId)
{
    VeskHeader header(srcId, destId, protId);
    header.setTrId(trId);
    header.setLength(quint16(payload.size())); // recomputes the checksum
    return header.toByteArray() + payload;
}

QByteArray linkInfo(quint32 srcId, const QVector<quint32> &ids)
{
    return linkInfoWithCount(srcId, ids, quint16(ids.size()));
}

QByteArray linkInfoWithCount(quint32 srcId, const QVector<quint32> &ids, quint16 count)
{
    const QByteArray payload = payloadOf(QDataStream::BigEndian, [&ids, count](QDataStream &out) {
        out << quint16(1) << count;
        for (quint32 id : ids)
            out << id;
    });
    return frame(srcId, VeskHeader::kBroadcastId, PROT_LNKINFO, payload);
}

QByteArray patternFrame(quint32 srcId, quint32 destId, int size)
{
    QByteArray payload;
    for (int i = VeskHeader::kSize; i < size; ++i)
        payload.append(char(i & 0xff));
    return frame(srcId, destId, PROT_ASCII, payload);
}

QByteArray command(quint32 srcId, quint32 destId, quint16 commandId, quint16 trId)
{
    const QByteArray payload =
        payloadOf(QDataStream::LittleEndian, [commandId](QDataStream &out) { out << commandId; });
    return frame(srcId, destId, PROT_COMMAND, payload, trId);
}

QByteArray clientListReply(quint32 requesterId, const QVector<quint32> &ids, quint32 requestDestId,
                           quint16 trId)
{
    const QByteArray payload = payloadOf(QDataStream::LittleEndian, [&ids](QDataStream &out) {
        out << quint16(0x8002) << quint16(ids.size());
        for (quint32 id : ids)
            out << id;
    });
    return frame(requestDestId, requesterId, PROT_COMMAND, payload, trId);
}

QByteArray withBadChecksum(QByteArray frame)
{
    frame[15] = char(frame.at(15) ^ 0x01);
    return frame;
}

VeskHeader headerOf(const QByteArray &frame)
{
    return VeskHeader::fromBytes(frame);
}

QVector<quint32> linkInfoIds(const QByteArray &frame)
{
    QVector<quint32> ids;
    if (frame.size() < VeskHeader::kSize + 4 || headerOf(frame).protId() != PROT_LNKINFO)
        return ids;
    QDataStream in(frame.mid(VeskHeader::kSize));
    in.setByteOrder(QDataStream::BigEndian);
    quint16 command = 0;
    quint16 count = 0;
    in >> command >> count;
    for (quint16 i = 0; i < count; ++i) {
        quint32 id = 0;
        in >> id;
        if (in.status() != QDataStream::Ok)
            break;
        ids.append(id);
    }
    return ids;
}

} // namespace e2e::frames
