// Frames from a receiver on USB, as the agent hands them to the core: the
// input is cut into frames (two length bytes, then that many bytes), each
// goes through the socket handler's receiver-to-core step. No sanitizer
// finding, and the ids learned stay those of the last usable list: never 0
// nor the broadcast id.

#include "fuzz/FuzzCheck.h"

#include "server/usb/SocketHandler.h"
#include "server/usb/USBClient.h"

#include <QCoreApplication>
#include <QSet>

#include <cstdint>

namespace {

class StubClient : public USBClient
{
public:
    void close() override {}
    bool write(const char *, int, int) override { return true; }
    bool queueFrame(const QByteArray &) override { return true; }
    bool isOpen() const override { return true; }
    quint32 id() const override { return m_id; }
    void setId(quint32 id) override { m_id = id; }

private:
    quint32 m_id = 0;
};

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

SocketHandler &handler()
{
    static int argc = 1;
    static char name[] = "fuzz_usb_receiver_frames";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    // Nobody listens there: the forwarding may fail, which is not the point.
    static SocketHandler socketHandler(9);
    return socketHandler;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SocketHandler &socketHandler = handler();
    StubClient client;
    QSet<quint32> lastList;
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = std::min<size_t>((size_t(data[at]) << 8 | data[at + 1]) % 1025,
                                               size - at - 2);
        const QByteArray frame(reinterpret_cast<const char *>(data + at + 2), int(length));
        at += 2 + length;

        socketHandler.slotSendDatagram(&client, frame);
        const bool usable = frame.size() >= SocketHandler::kHeaderSize &&
                            (frame.at(4) | frame.at(5) | frame.at(6) | frame.at(7)) != 0;
        if (usable) {
            if (const auto listed = SocketHandler::announcedIds(frame)) {
                lastList.clear();
                for (quint32 id : *listed)
                    lastList.insert(id);
            }
        }
        for (auto it = socketHandler.ids().begin(); it != socketHandler.ids().end(); ++it) {
            FUZZ_CHECK(it.value() == &client);
            FUZZ_CHECK(it.key() != 0 && it.key() != SocketHandler::kBroadcastId);
            FUZZ_CHECK(lastList.contains(it.key()));
        }
        FUZZ_CHECK(socketHandler.ids().size() == lastList.size());
    }
    // The next input starts from an empty table, as a newly opened receiver.
    socketHandler.unregisterUSBClient(&client);
    FUZZ_CHECK(socketHandler.ids().isEmpty());
    return 0;
}
