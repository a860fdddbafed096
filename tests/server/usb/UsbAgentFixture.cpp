#include "server/usb/UsbAgentFixture.h"

#include "VeskMessage/VeskHeader.h"
#include "server/usb/USBClientWin.h"
#include "e2e/support/VeskFrames.h"

#include <QHostAddress>

#include <cstdio>

using testsupport::waitUntil;

namespace usbtest {

namespace {

// Every idle read returns after this; keeps joins short.
constexpr int kReadBlockCapMs = 50;

} // namespace

std::string devName(int devnum)
{
    char text[16];
    std::snprintf(text, sizeof text, "%03d/%03d", kBus, devnum);
    return text;
}

QByteArray linkInfo(quint32 srcId, const std::vector<quint32> &ids, int count)
{
    const QVector<quint32> list(ids.begin(), ids.end());
    return e2e::frames::linkInfoWithCount(srcId, list, quint16(count < 0 ? list.size() : count));
}

QByteArray frameFor(quint32 destId, int size)
{
    return e2e::frames::patternFrame(0x10, destId, size);
}

void UsbAgentFixture::SetUp()
{
    testsupport::ensureCoreApplication();
    if (!m_fake.isFake())
        VESK_SKIP_OR_FAIL("the fake libusb-0.1 is not first on LD_LIBRARY_PATH (run through ctest)");
    m_fake.reset();
    m_fake.setReadBlockCapMs(kReadBlockCapMs);
    m_core = std::make_unique<QUdpSocket>();
    ASSERT_TRUE(m_core->bind(QHostAddress(QHostAddress::LocalHost), 0));
    m_handler = std::make_unique<SocketHandler>(m_core->localPort());
    m_capture = std::make_unique<testsupport::MessageCapture>();
}

void UsbAgentFixture::TearDown()
{
    if (m_agent) {
        m_agent->shutdown();
        EXPECT_EQ(m_fake.readsInFlight(), 0);
        EXPECT_EQ(m_fake.writesInFlight(), 0);
        EXPECT_EQ(m_fake.openHandles(), 0) << "a receiver's handle was left open";
        m_agent.reset();
    }
    m_handler.reset();
    m_capture.reset();
    if (m_fake.isFake())
        m_fake.reset();
}

void UsbAgentFixture::startAgent(quint16 vendorId)
{
    VeskAgentUSB::Watchers watchers;
    watchers.makeDeviceSource = [this](DeviceChangeSource::Snapshot) {
        auto source = std::make_unique<FakeDeviceChangeSource>();
        m_source = source.get();
        return source;
    };
    watchers.gapClock = [this] { return m_gapMs; };
    m_agent = std::make_unique<VeskAgentUSB>(m_handler.get(), vendorId, std::move(watchers));
    m_agent->startAgent();
    if (m_agent->libraryLoaded()) {
        ASSERT_TRUE(waitUntil([this] { return m_source && m_source->isRunning(); }));
    }
}

void UsbAgentFixture::sendFromCore(const QByteArray &frame)
{
    ASSERT_EQ(m_core->writeDatagram(frame, QHostAddress(QHostAddress::LocalHost),
                                    m_handler->localPort()),
              frame.size());
}

bool UsbAgentFixture::waitForCoreFrames(size_t count)
{
    return waitUntil([&] {
        while (m_core->hasPendingDatagrams()) {
            QByteArray frame(int(m_core->pendingDatagramSize()), Qt::Uninitialized);
            m_core->readDatagram(frame.data(), frame.size());
            m_coreFrames.push_back(frame);
        }
        return m_coreFrames.size() >= count;
    });
}

void UsbAgentFixture::plugReceiver(int devnum)
{
    m_fake.addDevice(kBus, devnum, kVendorId, 1);
    m_source->arrive();
    const QString name = QString::fromStdString(devName(devnum));
    ASSERT_TRUE(waitUntil([&] { return m_agent->clientNames().contains(name); }))
        << "receiver " << devName(devnum) << " not opened";
}

void UsbAgentFixture::receiverSends(int devnum, const QByteArray &frame, bool forwarded)
{
    const size_t before = m_coreFrames.size();
    m_fake.queueFrame(kBus, devnum, frame.toStdString());
    if (!forwarded) {
        // Frames of one receiver are handed on in order: once the marker
        // is through, the frame before it has been dealt with.
        const QByteArray marker = frameFor(0x7e7e7e7e, 16);
        m_fake.queueFrame(kBus, devnum, marker.toStdString());
        ASSERT_TRUE(waitForCoreFrames(before + 1));
        EXPECT_EQ(m_coreFrames.back(), marker) << "a frame was forwarded that must not be";
        return;
    }
    ASSERT_TRUE(waitForCoreFrames(before + 1));
    EXPECT_EQ(m_coreFrames.back(), frame);
}

void UsbAgentFixture::announce(int devnum, const std::vector<quint32> &ids)
{
    receiverSends(devnum, linkInfo(ids.empty() ? 0x0abc : ids.front(), ids));
}

std::vector<std::string> UsbAgentFixture::writePieces(int devnum) const
{
    return m_fake.writtenPieces(kBus, devnum);
}

QByteArray UsbAgentFixture::writtenTo(int devnum) const
{
    QByteArray bytes;
    for (const std::string &piece : writePieces(devnum))
        bytes.append(piece.data(), int(piece.size()));
    return bytes;
}

QStringList UsbAgentFixture::idsOf(const QString &deviceName) const
{
    QStringList ids;
    USBClientWin *client = m_agent->client(deviceName);
    const auto &table = m_handler->ids();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it.value() == client)
            ids.append(QStringLiteral("0x%1").arg(it.key(), 0, 16));
    }
    return ids;
}

} // namespace usbtest
