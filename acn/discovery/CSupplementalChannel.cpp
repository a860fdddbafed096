#include "acn/discovery/CSupplementalChannel.h"

#include "acn/base/AddressText.h"
#include "acn/base/CDLInterface.h"
#include "acn/base/PduCodec.h"

#include <cstring>
#include <new>

ISupplementalChannel::~ISupplementalChannel() = default;

CSupplementalChannel::CSupplementalChannel(SupplementalChannelOptions options) : m_options(options) {}

CSupplementalChannel::~CSupplementalChannel()
{
    Stop();
}

void CSupplementalChannel::SetLog(CDLInterface *log, std::uint32_t logContext)
{
    m_logContext = logContext;
    m_log = log;
}

int CSupplementalChannel::Start(const char *interfaces, SupplementalListCallback callback, void *cookie)
{
    // The channel runs on exactly one interface; a list of several is
    // refused and discovery goes on without it.
    if (!interfaces || interfaces[0] == '\0' || !callback || !cookie || std::strchr(interfaces, ','))
        return -1;
    std::lock_guard guard(m_mutex);
    if (m_callback.load() || m_context)
        return -1;

    std::uint8_t bytes[4] = {};
    std::uint32_t local = 0;
    if (ParseAddressText(kAddressFamilyIPv4, interfaces, bytes) == 1)
        ReadU32BE(bytes, sizeof bytes, local);

    std::unique_ptr<Context> context(new (std::nothrow) Context);
    if (!context || !context->waiter.IsValid())
        return -1;
    platform::net::UdpSocket &socket = context->socket;
    if (socket.Open() != 0)
        return -1;
    socket.SetReceiveInjector(m_options.receiveInjector);
    // Every listener on this machine shares the port.
    socket.SetReuseAddress(true);
    socket.SetMulticastTtl(supplemental::kMulticastTtl);
    socket.SetMulticastInterface(local, 0);
    socket.SetMulticastLoop(true);
    // Else the kernel hands this socket every group's traffic to port 8427.
    socket.SetMulticastAll(false);
    if (socket.Bind(0, supplemental::kPort) != 0)
        return -1;
    if (const int error = socket.JoinGroup(supplemental::kGroup, local, 0); error != 0) {
        if (CDLInterface *log = m_log.load())
            log->Log(m_logContext, 2, kLogCategoryStack, 2,
                     "SUPPLEMENTAL: couldn't join the discovery group (error %d)", error);
    }

    m_stop = false;
    m_cookie = cookie;
    m_callback = callback;
    Context *running = context.get();
    if (!m_thread.start([this, running] { ReceiveMain(*running); }, 0, "acn-supplement")) {
        m_callback = nullptr;
        m_cookie = nullptr;
        return -1;
    }
    m_context = std::move(context);
    return 0;
}

int CSupplementalChannel::Send(const char *attributes)
{
    if (!attributes)
        return -1;
    std::lock_guard guard(m_mutex);
    if (!m_context)
        return -1;
    const std::size_t length =
        supplemental::BuildDatagram(attributes, std::strlen(attributes), m_context->sendBuffer);
    if (length == 0)
        return -1;
    const int error = m_context->socket.SendTo(m_context->sendBuffer, length, supplemental::kGroup,
                                               supplemental::kPort, std::nullopt);
    return error == 0 ? 0 : -1;
}

int CSupplementalChannel::Stop()
{
    std::lock_guard guard(m_mutex);
    m_stop = true;
    if (m_context)
        m_context->waiter.Wake();
    if (m_thread.joinable())
        m_thread.join();
    m_context.reset();
    // Cleared whatever state the thread ended in, so a later Start (the
    // bring-up's retry) finds the channel closed.
    m_callback = nullptr;
    m_cookie = nullptr;
    return 0;
}

void CSupplementalChannel::ReceiveMain(Context &context)
{
    using Result = platform::net::ReadableWaiter::Result;
    if (context.waiter.Wait(-1, m_options.firstReadDelay) != Result::TimedOut)
        return;
    std::string list;
    while (!m_stop.load()) {
        const Result ready = context.waiter.Wait(context.socket.Fd(), std::chrono::milliseconds(-1));
        if (ready == Result::Woken)
            return;
        if (ready == Result::Readable) {
            const platform::net::ReceiveResult received =
                context.socket.Receive(context.receiveBuffer, sizeof context.receiveBuffer);
            if (received.status == platform::net::ReceiveResult::Status::Datagram) {
                if (supplemental::ParseDatagram(context.receiveBuffer, received.length, received.truncated, list)) {
                    const SupplementalListCallback callback = m_callback.load();
                    void *cookie = m_cookie.load();
                    if (callback && cookie)
                        callback(0, list.c_str(), 0, cookie);
                }
                continue;
            }
            if (received.status == platform::net::ReceiveResult::Status::WouldBlock)
                continue;
        }
        // A failing receive or wait would otherwise spin a core.
        if (context.waiter.Wait(-1, m_options.receiveRetryDelay) == Result::Woken)
            return;
    }
}

std::shared_ptr<ISupplementalChannel> ProcessSupplementalChannel()
{
    static CSupplementalChannel channel;
    return std::shared_ptr<ISupplementalChannel>(&channel, [](ISupplementalChannel *) {});
}
