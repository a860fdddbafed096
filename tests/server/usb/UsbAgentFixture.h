#pragma once

#include "common/MessageCapture.h"
#include "common/TestSupport.h"
#include "fakeusb/FakeUsb.h"
#include "platform/qt/testing/FakeDeviceChangeSource.h"
#include "server/usb/SocketHandler.h"
#include "server/usb/VeskAgentUSB.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace usbtest {

constexpr unsigned kVendorId = 0x1A2B;
constexpr int kBus = 1;

// The agent over the fake libusb, with a hand-fired device-change source, an
// injected clock pair and a UDP socket standing in for the core's USB link.
class UsbAgentFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes and starts the agent; returns once the first scan has run.
    void startAgent(quint16 vendorId = kVendorId);

    // The stand-in core's side.
    void sendFromCore(const QByteArray &frame);
    // Waits until count frames (in all) have reached the core.
    bool waitForCoreFrames(size_t count);
    std::vector<QByteArray> &coreFrames() { return m_coreFrames; }

    // A receiver present and open (waits for that).
    void plugReceiver(int devnum);
    // The receiver's frame read and handed on (waits until the core has it,
    // or for a frame that is not forwarded, until a marker after it is).
    void receiverSends(int devnum, const QByteArray &frame, bool forwarded = true);
    // Registers ids for the receiver through a link-information frame.
    void announce(int devnum, const std::vector<quint32> &ids);
    // Every byte written to the receiver so far, pieces put together.
    QByteArray writtenTo(int devnum) const;
    std::vector<std::string> writePieces(int devnum) const;

    QStringList idsOf(const QString &deviceName) const;

    fakeusb::FakeUsb m_fake;
    std::unique_ptr<testsupport::MessageCapture> m_capture;
    std::unique_ptr<QUdpSocket> m_core;
    std::unique_ptr<SocketHandler> m_handler;
    std::unique_ptr<VeskAgentUSB> m_agent;
    FakeDeviceChangeSource *m_source = nullptr;
    qint64 m_gapMs = 0;
    std::vector<QByteArray> m_coreFrames;
};

// A link-information frame from srcid listing ids, with the count field as given.
QByteArray linkInfo(quint32 srcId, const std::vector<quint32> &ids, int count = -1);
// A frame of size bytes (at least 16) for destId, the payload counting up.
QByteArray frameFor(quint32 destId, int size);
std::string devName(int devnum);

} // namespace usbtest
