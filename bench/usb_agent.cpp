// Frames per second through the USB agent, both ways, over the fake
// libusb-0.1 (tests/fakeusb), whose transfers never wait: a queued frame is
// answered by the next bulk read at once and a bulk write returns at once.
// The fake's call log and reports are off, so that it costs little beside
// the agent.
//   usb_to_socket: frames queued on the receivers, read by the agent's
//                  readers and sent to the core's socket (counted there).
//   socket_to_usb: the core's datagrams, written by the agent's writers in
//                  64-byte pieces (counted by the fake's total of writes).
// Each runs with 1 and 4 receivers and frames of 20, 150 and 1024 bytes.
// In both the frames are fed from a thread of the bench's own (Feeder,
// CoreSender), and the main thread, where the agent lives, sleeps in its
// event loop between events as it does in the server: the bench takes no
// CPU from the agent's threads by spinning beside them.
//
// The ratio is taken against the bare work of the same direction, done by
// one thread with nothing of the agent in between, on the same receivers in
// the same order:
//   bare_usb_to_socket: queue the frame on the fake, usb_bulk_read it,
//                       send it on a connected QUdpSocket. No pacing: a
//                       send the core's reader misses still counts, so this
//                       baseline can only come out high, never low.
//   bare_socket_to_usb: send the frame from the core's QUdpSocket, read it
//                       on the agent's side, write it as 64-byte
//                       usb_bulk_write pieces.
// Each step is a call the agent itself makes for every frame (the queueing
// and the core's send are the bench's own, which the agent cases pay on the
// main thread too). A bare loop of one kind of call only (udp_send,
// bulk_write, kept below and printed) is no yardstick for a relay: a 64-byte
// write into the zero-latency fake takes a few ns, so nothing that also has
// to receive a datagram could reach half of it.
//
// Printed per case: "<name>: <value> frames/s", the median of the
// repetitions; for the agent's cases, all receivers together against their
// baseline as "<name> ratio: <value> (target 0.5)", and
// "<name> per receiver: <value> frames/s (target 10000)".

#include "VeskMessage/VeskHeader.h"
#include "e2e/support/VeskFrames.h"
#include "fakeusb/FakeUsb.h"
#include "platform/usb/UsbLibrary.h"
#include "server/usb/SocketHandler.h"
#include "server/usb/USBClient.h"
#include "server/usb/USBClientWin.h"
#include "server/usb/USBReader.h"
#include "server/usb/VeskAgentUSB.h"

#include "FigureReporter.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTimer>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr unsigned kVendorId = 0x1A2B;
constexpr quint32 kFirstId = 0x00abcd01;
// Frames per iteration; the pipeline is drained at the end of each, so this
// keeps the drain small beside the work.
constexpr int kBatch = 512;
// Frames on their way at once. Loopback datagrams wait in a socket's default
// receive buffer (about 200 KB) until read; 64 of 1024 bytes fit, so none is
// dropped whoever is slow to read, and no writer queue (256) overflows.
constexpr int kWindow = 64;
// No progress for this long: something was lost.
constexpr int kStallMs = 5000;
// Idle reads return after this, so shutting an agent down is quick.
constexpr int kReadBlockCapMs = 20;

constexpr double kPerReceiverTarget = 10000;
constexpr double kRatioTarget = 0.5;

std::atomic<int> g_agentErrors{0};

int piecesOf(int frameSize)
{
    return (frameSize + USBClient::kPieceSize - 1) / USBClient::kPieceSize;
}

QByteArray frameFor(quint32 destId, int size)
{
    return e2e::frames::patternFrame(0x10, destId, size);
}

QByteArray linkInfo(quint32 id)
{
    return e2e::frames::linkInfo(id, {id});
}

// Runs the main thread's events (where the agent and its socket handler
// live) until done() holds or the time is up.
template <typename Done>
bool spinUntil(Done done, int limitMs = kStallMs)
{
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

fakeusb::FakeUsb &fake()
{
    static fakeusb::FakeUsb instance;
    return instance;
}

// A bus number per agent set-up, so that nothing of an earlier one is
// mistaken for this one's.
int nextBus()
{
    static int bus = 0;
    bus = bus % 200 + 1;
    return bus;
}

// The core's end of the USB link. The agent's socket is connected to it and
// takes datagrams from no other port, so the core sends from here as well.
class CoreEnd
{
public:
    virtual ~CoreEnd() = default;
    virtual quint16 port() const = 0;
    virtual long received() = 0;
};

// Receives on a thread of its own, so that reading costs the agent's main
// thread nothing. onReceived (optional) runs on that thread after each
// datagram with the count so far.
class CoreThread : public CoreEnd
{
public:
    explicit CoreThread(std::function<void(long)> onReceived = {}) : m_onReceived(std::move(onReceived))
    {
        std::promise<quint16> bound;
        std::future<quint16> port = bound.get_future();
        m_thread = std::thread([this, &bound] {
            pthread_setname_np(pthread_self(), "bench-core");
            QUdpSocket socket;
            socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
            bound.set_value(socket.localPort());
            QByteArray datagram(2048, Qt::Uninitialized);
            while (!m_stop) {
                // One call per datagram until none is left, then wait: the
                // core's reading is part of every frame's way round the
                // window, so it should cost no more than it must.
                const qint64 read = socket.readDatagram(datagram.data(), datagram.size());
                if (read >= VeskHeader::kSize) {
                    const long received = ++m_received;
                    if (m_onReceived)
                        m_onReceived(received);
                } else if (read < 0)
                    socket.waitForReadyRead(50);
            }
        });
        m_port = port.get();
    }

    ~CoreThread() override
    {
        m_stop = true;
        m_thread.join();
    }

    quint16 port() const override { return m_port; }
    long received() override { return m_received; }

private:
    std::function<void(long)> m_onReceived;
    std::thread m_thread;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_received{0};
};

// On the main thread, for the direction where the core mostly sends (which
// CoreSender does on its descriptor); receives only the link information.
class CoreSocket : public CoreEnd
{
public:
    CoreSocket() { m_socket.bind(QHostAddress(QHostAddress::LocalHost), 0); }

    quint16 port() const override { return m_socket.localPort(); }
    int descriptor() const { return int(m_socket.socketDescriptor()); }
    long received() override
    {
        while (m_socket.hasPendingDatagrams()) {
            m_socket.readDatagram(nullptr, 0);
            ++m_received;
        }
        return m_received;
    }
private:
    QUdpSocket m_socket;
    long m_received = 0;
};

// The agent with its receivers open and their ids learned.
class AgentRig
{
public:
    AgentRig(int receivers, CoreEnd &core) : m_bus(nextBus()), m_receivers(receivers), m_core(core)
    {
        fake().reset();
        fake().setRecording(false);
        fake().setReadBlockCapMs(kReadBlockCapMs);
        for (int r = 0; r < receivers; ++r)
            fake().addDevice(m_bus, r + 1, kVendorId, VeskAgentUSB::kProductId);
        m_handler = std::make_unique<SocketHandler>(m_core.port());
        VeskAgentUSB::Watchers watchers;
        // Nothing is plugged in or out while a case runs.
        watchers.makeDeviceSource = [](DeviceChangeSource::Snapshot) { return nullptr; };
        watchers.gapClock = [] { return qint64(0); };
        m_agent = std::make_unique<VeskAgentUSB>(m_handler.get(), kVendorId, std::move(watchers));
        m_agent->startAgent();
        if (!spinUntil([&] { return m_agent->clientNames().size() == receivers; })) {
            m_error = "the receivers were not opened";
            return;
        }
        for (int r = 0; r < receivers; ++r)
            fake().queueFrame(m_bus, r + 1, linkInfo(kFirstId + r).toStdString());
        if (!spinUntil([&] {
                return m_handler->ids().size() == receivers && m_core.received() == receivers;
            })) {
            m_error = "the receivers' ids were not learned";
            return;
        }
        g_agentErrors = 0;
    }

    ~AgentRig()
    {
        m_agent->shutdown();
        m_agent.reset();
        m_handler.reset();
    }

    const char *error() const { return m_error; }
    int bus() const { return m_bus; }
    int receivers() const { return m_receivers; }
    quint16 handlerPort() const { return m_handler->localPort(); }

    // Completed 64-byte writes on all receivers (the fake was reset for this
    // rig, so every write counted is theirs). Polled in a tight loop: the
    // per-device counters would take the fake's lock each time and hold up
    // the very writes being counted.
    long piecesWritten() const { return fake().totalWriteCount(); }

private:
    int m_bus;
    int m_receivers;
    CoreEnd &m_core;
    std::unique_ptr<SocketHandler> m_handler;
    std::unique_ptr<VeskAgentUSB> m_agent;
    const char *m_error = nullptr;
};

void finishCase(benchmark::State &state, int frameSize)
{
    if (g_agentErrors > 0)
        state.SkipWithError("the agent reported a lost frame");
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * frameSize);
}

// The receiver of the n-th frame queued: runs of kWindow / receivers
// frames each, round the receivers.
int receiverOf(long n, int receivers)
{
    return int(n / (kWindow / receivers) % receivers);
}

// The receivers' side of usb_to_socket: keeps kWindow frames on their way,
// each receiver taking its share of the window in one run, as a receiver
// with a backlog hands it over. A frame is queued as the core takes an
// earlier one, on the core's thread, the way a receiver has its next frame
// ready by itself; so the case's main thread runs only the agent and sleeps
// in its event loop between events, as the agent's main thread does in the
// server. (A main thread that spun to queue the frames took a CPU's share
// from the very threads it waited for, which on a busy machine cost the
// agent more than its own work.)
class Feeder
{
public:
    Feeder(int bus, int receivers, std::string frame)
        : m_bus(bus), m_receivers(receivers), m_frame(std::move(frame))
    {
    }

    // Main thread: lets frames up to limit (in all) go, and asks for a
    // wake-up once the core has received them.
    void release(long limit, QAbstractEventDispatcher *wake)
    {
        m_wake = wake;
        m_wakeAt = limit;
        m_limit = limit;
        fill(m_received);
    }

    // From the core's thread after each datagram (the count since the
    // feeder began), and from the main thread to start a batch.
    void received(long received)
    {
        m_received = received;
        fill(received);
        long wakeAt = m_wakeAt.load();
        if (received >= wakeAt && m_wakeAt.compare_exchange_strong(wakeAt, kNever))
            m_wake.load()->wakeUp();
    }

    long queued() const { return m_queued; }

private:
    static constexpr long kNever = std::numeric_limits<long>::max();

    void fill(long received)
    {
        for (;;) {
            long next = m_queued.load();
            if (next >= m_limit.load() || next - received >= kWindow)
                return;
            if (m_queued.compare_exchange_weak(next, next + 1))
                fake().queueFrame(m_bus, receiverOf(next, m_receivers) + 1, m_frame);
        }
    }

    int m_bus;
    int m_receivers;
    std::string m_frame;
    std::atomic<long> m_queued{0};
    std::atomic<long> m_limit{0};
    std::atomic<long> m_received{0};
    std::atomic<long> m_wakeAt{kNever};
    std::atomic<QAbstractEventDispatcher *> m_wake{nullptr};
};

// Receiver -> core: frames queued on the fake, read by the agent, sent on.
void usbToSocket(benchmark::State &state, int receivers, int frameSize)
{
    // Before the core, so that it outlives the core's thread.
    std::optional<Feeder> frames;
    std::atomic<Feeder *> feeder{nullptr};
    std::atomic<long> counted{0};
    CoreThread core([&](long received) {
        if (Feeder *f = feeder.load())
            f->received(received - counted);
    });
    AgentRig rig(receivers, core);
    if (rig.error()) {
        state.SkipWithError(rig.error());
        return;
    }
    frames.emplace(rig.bus(), receivers, frameFor(0x10, frameSize).toStdString());
    counted = core.received();
    feeder = &*frames;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    // The wait below wakes at least this often to look at the time.
    QTimer tick;
    tick.start(20);
    for (auto _ : state) {
        const long target = frames->queued() + kBatch;
        frames->release(target, dispatcher);
        QDeadlineTimer deadline(kStallMs);
        while (core.received() - counted < target) {
            if (deadline.hasExpired()) {
                state.SkipWithError("frames did not reach the core's socket");
                return;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    finishCase(state, frameSize);
}

// The core's sends of socket_to_usb, on a thread of their own: keeps
// kWindow frames on their way to the receivers, round the receivers, and
// sleeps while the window is full until the receivers' writers have taken
// half of it. So the case's main thread runs only the agent and sleeps in
// its event loop between datagrams, as the agent's main thread does in the
// server; a main thread that also sent, and spun to see the writes, took a
// CPU's share from the very writers it waited for.
class CoreSender
{
public:
    // Sends on the core's socket (fd), which the agent takes datagrams
    // from, to the agent's port.
    CoreSender(int fd, quint16 agentPort, std::vector<QByteArray> frames, long piecesPerFrame)
        : m_fd(fd), m_frames(std::move(frames)), m_pieces(piecesPerFrame)
    {
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(agentPort);
        m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_thread = std::thread([this] { run(); });
    }

    ~CoreSender()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_more.notify_one();
        m_thread.join();
    }

    // Main thread: sends frames up to limit (in all) and has wake woken once
    // they are all written.
    void release(long limit, QAbstractEventDispatcher *wake)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_limit = limit;
            m_wake = wake;
        }
        m_more.notify_one();
    }

    long sent() const { return m_sent; }
    bool failed() const { return m_failed; }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "bench-core-tx");
        for (;;) {
            long limit;
            QAbstractEventDispatcher *wake;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_more.wait(lock, [this] { return m_stop || m_sent < m_limit; });
                if (m_stop)
                    return;
                limit = m_limit;
                wake = m_wake;
            }
            while (m_sent < limit && !m_stop) {
                const long written = fake().totalWriteCount() / m_pieces;
                if (m_sent - written >= kWindow) {
                    fake().waitTotalWriteCount((m_sent - kWindow / 2) * m_pieces, kStallMs);
                    continue;
                }
                const QByteArray &frame = m_frames[size_t(m_sent % long(m_frames.size()))];
                if (::sendto(m_fd, frame.constData(), size_t(frame.size()), 0,
                             reinterpret_cast<const sockaddr *>(&m_to), sizeof m_to) != frame.size())
                    m_failed = true;
                ++m_sent;
            }
            if (m_stop)
                return;
            fake().waitTotalWriteCount(limit * m_pieces, kStallMs);
            wake->wakeUp();
        }
    }

    int m_fd;
    sockaddr_in m_to{};
    std::vector<QByteArray> m_frames;
    long m_pieces;
    std::mutex m_mutex;
    std::condition_variable m_more;
    long m_limit = 0;
    QAbstractEventDispatcher *m_wake = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_sent{0};
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
};

// Core -> receivers: datagrams to the agent, written in 64-byte pieces.
void socketToUsb(benchmark::State &state, int receivers, int frameSize)
{
    CoreSocket core;
    AgentRig rig(receivers, core);
    if (rig.error()) {
        state.SkipWithError(rig.error());
        return;
    }
    std::vector<QByteArray> frames;
    for (int r = 0; r < receivers; ++r)
        frames.push_back(frameFor(kFirstId + r, frameSize));
    const long pieces = piecesOf(frameSize);
    CoreSender sender(core.descriptor(), rig.handlerPort(), std::move(frames), pieces);
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    // The wait below wakes at least this often to look at the time.
    QTimer tick;
    tick.start(20);
    for (auto _ : state) {
        const long target = sender.sent() + kBatch;
        sender.release(target, dispatcher);
        QDeadlineTimer deadline(kStallMs);
        while (rig.piecesWritten() / pieces < target) {
            if (deadline.hasExpired() || sender.failed()) {
                state.SkipWithError("frames were not written to the receivers");
                return;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    finishCase(state, frameSize);
}

// Old baseline, printed only: the same frames sent on a connected
// QUdpSocket, nothing else.
void udpSend(benchmark::State &state, int frameSize)
{
    CoreThread core;
    QUdpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), core.port());
    const QByteArray frame = frameFor(0x10, frameSize);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            if (socket.write(frame) != frame.size()) {
                state.SkipWithError("a send failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * frameSize);
}

// The fake's receivers opened straight through libusb-0.1, as the agent
// opens them, for the baselines.
class BareReceivers
{
public:
    explicit BareReceivers(int receivers) : m_bus(nextBus())
    {
        fake().reset();
        fake().setRecording(false);
        fake().setReadBlockCapMs(kReadBlockCapMs);
        for (int r = 0; r < receivers; ++r)
            fake().addDevice(m_bus, r + 1, kVendorId, VeskAgentUSB::kProductId);
        std::string error;
        m_library = platform::usb::UsbLibrary::load(&error);
        if (!m_library) {
            m_error = error;
            return;
        }
        const platform::usb::UsbApi &api = m_library->api();
        api.init();
        api.findBusses();
        api.findDevices();
        std::map<int, usb_dev_handle *> byDevnum;
        for (usb_bus *b = api.getBusses(); b; b = b->next) {
            for (struct usb_device *device = b->devices; device; device = device->next) {
                if (std::atoi(b->dirname) != m_bus)
                    continue;
                usb_dev_handle *handle = api.open(device);
                if (!handle)
                    continue;
                byDevnum[std::atoi(device->filename)] = handle;
                if (api.setConfiguration(handle, 1) < 0 || api.claimInterface(handle, 0) < 0)
                    m_error = "the fake's receiver did not take its configuration";
            }
        }
        for (const auto &entry : byDevnum)
            m_handles.push_back(entry.second);
        if (int(m_handles.size()) != receivers)
            m_error = "the fake's receivers did not open";
    }

    ~BareReceivers()
    {
        for (usb_dev_handle *handle : m_handles) {
            m_library->api().releaseInterface(handle, 0);
            m_library->api().close(handle);
        }
    }

    const char *error() const { return m_error.empty() ? nullptr : m_error.c_str(); }
    const platform::usb::UsbApi &api() const { return m_library->api(); }
    int bus() const { return m_bus; }
    usb_dev_handle *handle(int receiver) const { return m_handles[size_t(receiver)]; }

    // The frame in pieces of at most 64 bytes, as the agent writes it.
    bool writeInPieces(int receiver, const char *frame, int frameSize) const
    {
        for (int offset = 0; offset < frameSize; offset += USBClient::kPieceSize) {
            const int length = std::min(USBClient::kPieceSize, frameSize - offset);
            if (api().bulkWrite(handle(receiver), USBClientWin::kEndpoint, frame + offset, length,
                                USBClientWin::kTimeoutMs) != length)
                return false;
        }
        return true;
    }

private:
    int m_bus;
    std::unique_ptr<platform::usb::UsbLibrary> m_library;
    std::vector<usb_dev_handle *> m_handles;
    std::string m_error;
};

// Old baseline, printed only: the same frames as 64-byte usb_bulk_write
// calls in a loop.
void bulkWrite(benchmark::State &state, int frameSize)
{
    BareReceivers bare(1);
    if (bare.error()) {
        state.SkipWithError(bare.error());
        return;
    }
    const QByteArray frame = frameFor(kFirstId, frameSize);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            if (!bare.writeInPieces(0, frame.constData(), frameSize)) {
                state.SkipWithError("a bulk write failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * frameSize);
}

// Baseline for usb_to_socket: what the agent's reader and main thread do
// for a frame, in one loop on one thread.
void bareUsbToSocket(benchmark::State &state, int receivers, int frameSize)
{
    CoreThread core;
    BareReceivers bare(receivers);
    if (bare.error()) {
        state.SkipWithError(bare.error());
        return;
    }
    QUdpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), core.port());
    const std::string frame = frameFor(0x10, frameSize).toStdString();
    char buffer[USBReader::kBufferSize];
    long done = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i, ++done) {
            const int receiver = receiverOf(done, receivers);
            fake().queueFrame(bare.bus(), receiver + 1, frame);
            const int read =
                bare.api().bulkRead(bare.handle(receiver), USBReader::kEndpoint, buffer,
                                    USBReader::kBufferSize, USBReader::kTimeoutMs);
            if (read != frameSize || socket.write(buffer, read) != read) {
                state.SkipWithError("a read or a send failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * frameSize);
}

// Baseline for socket_to_usb: the core's send, the agent's receive and its
// 64-byte writes, in one loop on one thread.
void bareSocketToUsb(benchmark::State &state, int receivers, int frameSize)
{
    BareReceivers bare(receivers);
    if (bare.error()) {
        state.SkipWithError(bare.error());
        return;
    }
    QUdpSocket core;
    core.bind(QHostAddress(QHostAddress::LocalHost), 0);
    QUdpSocket agentSide;
    agentSide.connectToHost(QHostAddress(QHostAddress::LocalHost), core.localPort());
    std::vector<QByteArray> frames;
    for (int r = 0; r < receivers; ++r)
        frames.push_back(frameFor(kFirstId + r, frameSize));
    char buffer[2048];
    long done = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i, ++done) {
            const int receiver = receiverOf(done, receivers);
            core.writeDatagram(frames[size_t(receiver)], QHostAddress(QHostAddress::LocalHost),
                               agentSide.localPort());
            qint64 read = agentSide.readDatagram(buffer, sizeof buffer);
            if (read < 0 && agentSide.waitForReadyRead(kStallMs))
                read = agentSide.readDatagram(buffer, sizeof buffer);
            if (read != frameSize || !bare.writeInPieces(receiver, buffer, int(read))) {
                state.SkipWithError("a receive or a bulk write failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * frameSize);
}

std::string sizeName(int frameSize)
{
    return std::to_string(frameSize) + "B";
}

// Each agent case per receiver against the per-receiver target; the ratios
// to the baselines are FigureReporter's comparisons.
class AgentReporter : public vesk::bench::FigureReporter
{
public:
    AgentReporter()
        : FigureReporter("frames/s")
    {
    }

    void perReceiver(const std::string &name, int receivers) { m_receivers.emplace_back(name, receivers); }

protected:
    void printComparisons(std::ostream &out) override
    {
        for (const auto &[name, receivers] : m_receivers) {
            const std::string label = name + " per receiver";
            if (const std::string *why = failure(name))
                verdict().failed(out, label, *why);
            else if (const double *value = figure(name))
                verdict().figure(out, label, *value / receivers, "frames/s", kPerReceiverTarget);
        }
    }

private:
    std::vector<std::pair<std::string, int>> m_receivers;
};

} // namespace

int main(int argc, char **argv)
{
    vesk::bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // The agent loads what VESK_USB_LIBRARY names; the fake is loaded by its
    // path first, so that FakeUsb's load by soname finds this copy, not an
    // installed libusb.
    setenv(platform::usb::UsbLibrary::kOverrideVariable, VESK_FAKEUSB_PATH, 1);
    void *preloaded = dlopen(VESK_FAKEUSB_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!preloaded || !fake().isFake()) {
        std::fprintf(stderr, "usb_agent_bench: cannot load the fake libusb-0.1 at %s\n",
                     VESK_FAKEUSB_PATH);
        return 1;
    }

    QCoreApplication app(argc, argv);
    // Silent, so that the figures measure the agent, not the terminal; the
    // two texts that mean a frame was lost fail the case instead.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        if (message == QLatin1String("Error writing to client") ||
            message == QLatin1String("Failed to write to socket!"))
            ++g_agentErrors;
    });

    AgentReporter reporter;
    auto add = [](const std::string &name, auto function, auto... args) {
        benchmark::RegisterBenchmark(name.c_str(), function, args...)
            ->UseRealTime()
            ->MinTime(0.2)
            ->Unit(benchmark::kMillisecond);
    };
    for (int size : {20, 150, 1024}) {
        add("udp_send_" + sizeName(size), udpSend, size);
        add("bulk_write_" + sizeName(size), bulkWrite, size);
    }
    for (int size : {20, 150, 1024}) {
        for (int receivers : {1, 4}) {
            const std::string suffix = sizeName(size) + "_" + std::to_string(receivers) + "rx";
            add("bare_usb_to_socket_" + suffix, bareUsbToSocket, receivers, size);
            add("usb_to_socket_" + suffix, usbToSocket, receivers, size);
            reporter.compare("usb_to_socket_" + suffix, "usb_to_socket_" + suffix,
                             "bare_usb_to_socket_" + suffix, kRatioTarget);
            reporter.perReceiver("usb_to_socket_" + suffix, receivers);
            add("bare_socket_to_usb_" + suffix, bareSocketToUsb, receivers, size);
            add("socket_to_usb_" + suffix, socketToUsb, receivers, size);
            reporter.compare("socket_to_usb_" + suffix, "socket_to_usb_" + suffix,
                             "bare_socket_to_usb_" + suffix, kRatioTarget);
            reporter.perReceiver("socket_to_usb_" + suffix, receivers);
        }
    }

    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.exitCode();
}
