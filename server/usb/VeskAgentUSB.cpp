#include "server/usb/VeskAgentUSB.h"

#include "server/usb/SocketHandler.h"
#include "server/usb/USBClientWin.h"

#include <QDebug>
#include <QEventLoop>

namespace {

const char kVendorIdKey[] = "USB vendor id";

QString nameOf(const struct usb_device *device)
{
    return QString::fromLocal8Bit(device->bus->dirname) + QLatin1Char('/') +
           QString::fromLocal8Bit(device->filename);
}

} // namespace

VeskAgentUSB::VeskAgentUSB(SocketHandler *socketHandler, quint16 vendorId, QObject *parent)
    : VeskAgentUSB(socketHandler, vendorId, Watchers{}, parent)
{
}

VeskAgentUSB::VeskAgentUSB(SocketHandler *socketHandler, quint16 vendorId, Watchers watchers,
                           QObject *parent)
    : QObject(parent), m_socketHandler(socketHandler), m_vendorId(vendorId),
      m_watchers(std::move(watchers))
{
    m_rescan.setSingleShot(true);
    m_rescan.setInterval(kRescanDelayMs);
    connect(&m_rescan, &QTimer::timeout, this, [this] { openNewReceivers(false); });
    connect(&m_inbox, &USBFrameInbox::framesWaiting, this, &VeskAgentUSB::takeReadFrames);

    if (m_vendorId == 0) {
        qWarning().noquote()
            << QStringLiteral("VESK: setting \"%1\" is not set; USB receivers are not used")
                   .arg(QString::fromLatin1(kVendorIdKey));
        return;
    }
    m_library = platform::usb::UsbLibrary::load();
    if (!m_library)
        qDebug().noquote() << QStringLiteral("USB Dll not available, USB communication not possible");
}

VeskAgentUSB::~VeskAgentUSB()
{
    shutdown();
}

void VeskAgentUSB::startAgent()
{
    if (m_started || m_shutDown)
        return;
    m_started = true;
    m_thread.start([this] { runLoop(); }, 0, "usb-agent");
    if (m_library)
        QMetaObject::invokeMethod(this, &VeskAgentUSB::initialScan, Qt::QueuedConnection);
}

void VeskAgentUSB::runLoop()
{
    if (!m_library)
        return;
    QEventLoop loop;
    bool ending = false;
    {
        std::lock_guard<std::mutex> lock(m_loopMutex);
        ending = m_loopEnding;
        if (!ending)
            m_loop = &loop;
    }
    if (!ending) {
        loop.exec();
        std::lock_guard<std::mutex> lock(m_loopMutex);
        m_loop = nullptr;
    }
    qDebug().noquote() << QStringLiteral("Windows USB Agent exiting");
}

void VeskAgentUSB::initialScan()
{
    if (m_shutDown || !m_library)
        return;
    m_library->api().init();

    // The source starts watching before the first scan: a receiver plugged
    // in between the two is then seen twice (harmless) rather than never.
    auto snapshot = [this] { return receiverNames(); };
    m_deviceSource = m_watchers.makeDeviceSource
                         ? m_watchers.makeDeviceSource(snapshot)
                         : DeviceChangeSource::createDefault(snapshot);
    if (m_deviceSource) {
        connect(m_deviceSource.get(), &DeviceChangeSource::deviceArrived, this,
                &VeskAgentUSB::deviceArrived);
        connect(m_deviceSource.get(), &DeviceChangeSource::deviceRemoved, this,
                &VeskAgentUSB::deviceRemoved);
        m_deviceSource->start();
    }
    m_resume = std::make_unique<ResumeDetector>(m_watchers.gapClock);
    connect(m_resume.get(), &ResumeDetector::resumed, this, &VeskAgentUSB::resumed);
    m_resume->start();

    openNewReceivers(false);
}

QMap<QString, struct usb_device *> VeskAgentUSB::enumerate()
{
    const platform::usb::UsbApi &api = m_library->api();
    api.findBusses();
    api.findDevices();
    QMap<QString, struct usb_device *> receivers;
    for (usb_bus *bus = api.getBusses(); bus; bus = bus->next) {
        for (struct usb_device *device = bus->devices; device; device = device->next) {
            if (device->descriptor.idVendor == m_vendorId &&
                device->descriptor.idProduct == kProductId)
                receivers.insert(nameOf(device), device);
        }
    }
    return receivers;
}

QStringList VeskAgentUSB::receiverNames()
{
    if (m_shutDown || !m_library)
        return {};
    return enumerate().keys();
}

void VeskAgentUSB::openNewReceivers(bool reportKnown)
{
    if (m_shutDown || !m_library)
        return;
    const QMap<QString, struct usb_device *> receivers = enumerate();
    for (auto it = receivers.begin(); it != receivers.end(); ++it) {
        qDebug().noquote() << QStringLiteral("Found a RX9A receiver: ") + it.key();
        if (m_clients.contains(it.key())) {
            if (reportKnown)
                qDebug().noquote() << QStringLiteral("Already known receiver, carrying on ");
            continue;
        }
        openReceiver(it.value(), it.key());
    }
}

void VeskAgentUSB::openReceiver(struct usb_device *device, const QString &deviceName)
{
    const platform::usb::UsbApi &api = m_library->api();
    usb_dev_handle *handle = api.open(device);
    if (!handle) {
        qDebug().noquote() << QStringLiteral("error: device not found!");
        return;
    }
    if (api.setConfiguration(handle, 1) < 0) {
        qDebug().noquote() << QStringLiteral("error: setting config 1 failed");
        api.close(handle);
        return;
    }
    if (api.claimInterface(handle, 0) < 0) {
        qDebug().noquote() << QStringLiteral("error: claiming interface 0 failed");
        api.close(handle);
        return;
    }
    auto *client = new USBClientWin(api, handle, deviceName, m_socketHandler, m_inbox, this);
    connect(client, &USBClientWin::readFailed, this, &VeskAgentUSB::readFailed);
    m_clients.insert(deviceName, client);
}

void VeskAgentUSB::deviceArrived()
{
    if (m_shutDown || !m_library)
        return;
    qDebug().noquote() << QStringLiteral("DEVICE ADDED");
    openNewReceivers(true);
}

void VeskAgentUSB::deviceRemoved()
{
    if (m_shutDown || !m_library)
        return;
    qDebug().noquote() << QStringLiteral("DEVICE REMOVED");
    const QMap<QString, struct usb_device *> present = enumerate();
    const QStringList open = m_clients.keys();
    for (const QString &deviceName : open) {
        if (!present.contains(deviceName))
            closeClient(deviceName);
    }
}

void VeskAgentUSB::resumed()
{
    if (m_shutDown)
        return;
    for (USBClientWin *client : qAsConst(m_clients))
        client->restartReader();
}

void VeskAgentUSB::closeClient(const QString &deviceName)
{
    USBClientWin *client = m_clients.take(deviceName);
    if (!client)
        return;
    // The client closes its handle and deletes itself once its threads have
    // ended; until then shutdown must still be able to join them.
    m_closing.append(client);
    client->close();
}

USBClientWin *VeskAgentUSB::liveClient(quint64 serial) const
{
    for (USBClientWin *client : m_clients) {
        if (client->serial() == serial)
            return client;
    }
    return nullptr;
}

void VeskAgentUSB::takeReadFrames()
{
    m_inbox.takeAll(m_readFrames);
    for (const USBFrameInbox::Frame &frame : m_readFrames) {
        frameRead(frame.serial, frame.bytes);
        if (frame.pending)
            frame.pending->fetch_sub(1, std::memory_order_release);
    }
    m_readFrames.clear();
}

void VeskAgentUSB::frameRead(quint64 serial, const QByteArray &frame)
{
    // A frame read just before its client closed has nowhere to go: the
    // client's ids are gone and the frame must not register them again.
    USBClientWin *client = liveClient(serial);
    if (!client || !client->isOpen() || m_shutDown)
        return;
    m_socketHandler->slotSendDatagram(client, frame);
}

void VeskAgentUSB::readFailed(quint64 serial)
{
    USBClientWin *client = liveClient(serial);
    if (!client)
        return;
    closeClient(client->deviceName());
    // The receiver may still be there (a glitch rather than an unplug).
    m_rescan.start();
}

void VeskAgentUSB::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_rescan.stop();
    if (m_deviceSource)
        m_deviceSource->stop();
    m_deviceSource.reset();
    if (m_resume)
        m_resume->stop();
    m_resume.reset();

    QList<USBClientWin *> clients = m_clients.values();
    m_clients.clear();
    for (const QPointer<USBClientWin> &client : qAsConst(m_closing)) {
        if (client)
            clients.append(client.data());
    }
    m_closing.clear();
    // Every stop flag first, so that the joins below take at most one read
    // time-out in all.
    for (USBClientWin *client : qAsConst(clients))
        client->close();
    for (USBClientWin *client : qAsConst(clients)) {
        client->finish();
        delete client;
    }

    {
        // Posted rather than called: a quit posted before exec() has begun
        // still ends it. Done under the lock so that the loop cannot go in
        // the meantime; posting takes only Qt's own queue lock.
        std::lock_guard<std::mutex> lock(m_loopMutex);
        m_loopEnding = true;
        if (m_loop)
            QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
    }
    m_thread.join();
    m_library.reset();
}
