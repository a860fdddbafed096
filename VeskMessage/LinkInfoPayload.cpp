#include "VeskMessage/LinkInfoPayload.h"

#include "common/wire/BigEndianReader.h"

#include <QtEndian>

LinkInfoPayload LinkInfoPayload::parse(const char *data, int size)
{
    LinkInfoPayload payload;
    BigEndianReader in(data, size);
    if (!in.readU16(payload.command) || !in.readU16(payload.announcedCount))
        return payload;
    const int held = qMin<int>(payload.announcedCount, in.remaining() / 4);
    payload.ids.resize(held);
    for (quint32 &id : payload.ids)
        in.readU32(id);
    return payload;
}

void LinkInfoPayload::append(QByteArray &out, quint16 command, const quint32 *ids, quint16 count)
{
    const int start = out.size();
    out.resize(start + kFixedSize + 4 * int(count));
    char *at = out.data() + start;
    qToBigEndian(command, at);
    qToBigEndian(count, at + 2);
    for (quint16 i = 0; i < count; ++i)
        qToBigEndian(ids[i], at + kFixedSize + 4 * i);
}
