#include "server/usb/USBClient.h"

#include <algorithm>

int USBClient::queueFrames(const QVector<QByteArray> &frames)
{
    int taken = 0;
    for (const QByteArray &frame : frames) {
        if (!queueFrame(frame))
            break;
        ++taken;
    }
    return taken;
}

bool USBClient::writeInPieces(USBClient &client, const QByteArray &frame)
{
    for (int offset = 0; offset < frame.size(); offset += kPieceSize) {
        if (!client.isOpen())
            return false;
        const int length = std::min(kPieceSize, frame.size() - offset);
        if (!client.write(frame.constData(), offset, length))
            return false;
    }
    return true;
}
