#pragma once

#include "VeskMessage/VeskHeader.h"

#include <QByteArray>
#include <QVector>

// Vesk frames as the harness's clients, receivers and servers send them and
// as the server must answer them, built through the product's own header
// code so that the checksum is always the real one.
namespace e2e::frames {

// A frame with a valid header: length = payload size, checksum computed.
QByteArray frame(quint32 srcId, quint32 destId, quint16 protId, const QByteArray &payload,
                 quint16 trId = 0);

// Link information (command 1) with ids, to the broadcast id: what a client
// sends to announce itself and a server sends to announce what it reaches.
QByteArray linkInfo(quint32 srcId, const QVector<quint32> &ids);
// The same with another count in the frame than ids it carries, as a
// faulty or hostile sender might write.
QByteArray linkInfoWithCount(quint32 srcId, const QVector<quint32> &ids, quint16 count);

// A PROT_ASCII frame of size bytes in all (at least the header's 16) whose
// payload bytes count up from 16, so a cut or reordered piece shows.
QByteArray patternFrame(quint32 srcId, quint32 destId, int size);

// A command frame; the command id is little-endian on the wire.
QByteArray command(quint32 srcId, quint32 destId, quint16 commandId, quint16 trId = 0);

// The server's answer to command 2 sent by requesterId to requestDestId:
// reply id 0x8002, the count and the ids that are not local, all
// little-endian, the ids in ascending order.
QByteArray clientListReply(quint32 requesterId, const QVector<quint32> &ids,
                           quint32 requestDestId = 0, quint16 trId = 0);

// The same frame with one checksum bit flipped.
QByteArray withBadChecksum(QByteArray frame);

VeskHeader headerOf(const QByteArray &frame);

// The ids of a link-information frame (empty for any other frame).
QVector<quint32> linkInfoIds(const QByteArray &frame);

} // namespace e2e::frames
