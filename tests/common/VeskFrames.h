#pragma once

#include <QByteArray>
#include <QVector>

namespace testsupport {

// Frames as clients, devices and other servers send them, built through the
// product's own header code so that length and checksum are always right.

QByteArray frame(quint32 src, quint32 dest, quint16 protId, const QByteArray &payload);

// Link information (command 1) announcing ids, to the broadcast id.
QByteArray linkInfo(quint32 src, const QVector<quint32> &ids);

// A command frame; unlike the header, the command id is little-endian.
QByteArray command(quint32 src, quint32 dest, quint16 commandId);

} // namespace testsupport
