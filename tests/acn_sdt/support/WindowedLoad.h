#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// What one windowed run measured.
struct LoadFigures
{
    std::size_t sent = 0;
    // Messages that arrived, each counted once; duplicates and those that
    // came before an earlier one are counted apart.
    std::size_t delivered = 0;
    std::size_t duplicates = 0;
    std::size_t outOfOrder = 0;
    double seconds = 0;
    double messagesPerSecond = 0;
    double megabytesPerSecond = 0; // payload bytes, 10^6 per MB
    // From just before the send call to the receiver's first sight of it.
    double p50Us = 0;
    double p99Us = 0;
    // Datagrams both sides sent over the run (0: not counted).
    std::size_t datagrams = 0;
    double datagramsPerMessage = 0;
    // Empty when every message was sent and delivered.
    std::string fault;
};

// Sends count numbered messages keeping at most window of them ahead of
// delivery, stamping each when it goes and when it first arrives: the
// reliable-delivery benchmark's measurement, the same for a stack and for
// the plain sockets it is held against. One sending thread (Run) and one
// delivering thread at a time (Delivered). No gtest.
class WindowedLoad
{
public:
    WindowedLoad(std::size_t count, std::size_t window);

    // Sends every message in turn (send(seq) returns whether it went);
    // false, with the fault in Figures, when send fails or delivery stands
    // still for stall.
    bool Run(const std::function<bool(std::uint32_t seq)> &send,
             std::chrono::milliseconds stall = std::chrono::seconds(5));
    // Message seq arrived.
    void Delivered(std::uint32_t seq);
    // Waits (bounded) until every message sent arrived.
    bool WaitDelivered(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // On Run's thread after WaitDelivered, once nothing calls Delivered
    // any more.
    LoadFigures Figures(std::size_t payloadBytes) const;

private:
    using Clock = std::chrono::steady_clock;

    const std::size_t m_count;
    const std::size_t m_window;
    std::vector<Clock::time_point> m_sentAt;
    std::vector<Clock::time_point> m_deliveredAt;
    std::atomic<std::size_t> m_delivered{0};
    std::atomic<bool> m_waiting{false};
    std::size_t m_sent = 0;
    // Only the delivering side touches these until the run is over.
    std::size_t m_duplicates = 0;
    std::size_t m_outOfOrder = 0;
    std::int64_t m_highest = -1;
    Clock::time_point m_start;
    std::string m_fault;
    std::mutex m_mutex;
    std::condition_variable m_wake;
};
