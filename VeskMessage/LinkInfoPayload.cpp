#include "VeskMessage/LinkInfoPayload.h"

#include "common/wire/BigEndianReader.h"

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
