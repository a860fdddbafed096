#pragma once

#include "acn/base/LockRank.h"
#include "acn/discovery/ISupplementalChannel.h"
#include "acn/discovery/SupplementalDatagram.h"
#include "platform/Thread.h"
#include "platform/net/ReadableWaiter.h"
#include "platform/net/UdpSocket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

class CDLInterface;

struct SupplementalChannelOptions
{
    // Consulted before every receive (tests and fuzzing); not owned.
    platform::net::IReceiveInjector *receiveInjector = nullptr;
    // Nothing is read before this long after the start, so a system's own
    // first announcements are not parsed while it is still coming up.
    std::chrono::milliseconds firstReadDelay{1000};
    // A failing receive is tried again after this long, not at once.
    std::chrono::milliseconds receiveRetryDelay{100};
};

// The channel on Linux: one UDP socket bound to port 8427 that has joined
// the group on the one local interface, and one receive thread blocked in
// poll() on it and on a wake descriptor, so the stop is immediate.
class CSupplementalChannel : public ISupplementalChannel
{
public:
    explicit CSupplementalChannel(SupplementalChannelOptions options = {});
    ~CSupplementalChannel() override;

    // Failed joins are logged here (level 2, category 4, type 2); may be null.
    void SetLog(CDLInterface *log, std::uint32_t logContext) override;
    int Start(const char *interfaces, SupplementalListCallback callback, void *cookie) override;
    int Send(const char *attributes) override;
    int Stop() override;

private:
    struct Context
    {
        platform::net::UdpSocket socket;
        platform::net::ReadableWaiter waiter;
        std::uint8_t sendBuffer[supplemental::kDatagramSize] = {};
        std::uint8_t receiveBuffer[supplemental::kDatagramSize] = {};
    };

    void ReceiveMain(Context &context);

    const SupplementalChannelOptions m_options;
    // Start, Send and Stop may come from different threads (the tick sends,
    // the owner starts and stops); the mutex keeps a send off a context that
    // is being freed.
    LockRank::Ranked<std::mutex, LockRank::kSupplemental> m_mutex;
    std::unique_ptr<Context> m_context;
    platform::Thread m_thread;
    std::atomic<SupplementalListCallback> m_callback{nullptr};
    std::atomic<void *> m_cookie{nullptr};
    std::atomic<bool> m_stop{false};
    std::atomic<CDLInterface *> m_log{nullptr};
    std::atomic<std::uint32_t> m_logContext{0};
};

// The process-wide channel that discovery uses unless told otherwise.
std::shared_ptr<ISupplementalChannel> ProcessSupplementalChannel();
