#pragma once

#include <QByteArray>
#include <QVector>
#include <QtGlobal>

// The payload of a PROT_LNKINFO frame: command, count and the ids that
// follow, all big-endian. Both the core and the USB agent read ids from it.
struct LinkInfoPayload
{
    // Command and count.
    static constexpr int kFixedSize = 4;

    // Fields the payload does not reach stay 0. Only the ids the payload
    // really carries are taken: a count beyond them must not invent id 0 or
    // make a reader loop over 65535 entries for a 24-byte frame.
    static LinkInfoPayload parse(const char *data, int size);
    static LinkInfoPayload parse(const QByteArray &payload)
    {
        return parse(payload.constData(), payload.size());
    }

    // Appends command, count and the count ids to out, the layout parse
    // reads. The caller keeps count within what the frame's length allows.
    static void append(QByteArray &out, quint16 command, const quint32 *ids, quint16 count);

    quint16 command = 0;
    // The count field as received; ids holds at most that many.
    quint16 announcedCount = 0;
    QVector<quint32> ids;
};
