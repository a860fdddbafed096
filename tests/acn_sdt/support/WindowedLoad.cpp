#include "tests/acn_sdt/support/WindowedLoad.h"

#include <algorithm>

WindowedLoad::WindowedLoad(std::size_t count, std::size_t window)
    : m_count(count), m_window(std::max<std::size_t>(window, 1)), m_sentAt(count), m_deliveredAt(count)
{
}

bool WindowedLoad::Run(const std::function<bool(std::uint32_t seq)> &send, std::chrono::milliseconds stall)
{
    m_start = Clock::now();
    // A stray arrival may count before its send did; never wrap below 0.
    const auto ahead = [this](std::size_t seq) { return seq - std::min(seq, m_delivered.load()); };
    for (std::size_t seq = 0; seq < m_count; ++seq) {
        if (ahead(seq) >= m_window) {
            // The delivering side wakes us only while this is set, so the
            // common case costs it no lock.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_waiting.store(true);
            const bool moved = m_wake.wait_for(lock, stall, [&] { return ahead(seq) < m_window; });
            m_waiting.store(false);
            if (!moved) {
                m_fault = "delivery stood still at " + std::to_string(m_delivered.load()) + " of " +
                          std::to_string(seq) + " sent";
                return false;
            }
        }
        m_sentAt[seq] = Clock::now();
        if (!send(static_cast<std::uint32_t>(seq))) {
            m_fault = "sending " + std::to_string(seq) + " failed";
            return false;
        }
        m_sent = seq + 1;
    }
    return true;
}

void WindowedLoad::Delivered(std::uint32_t seq)
{
    const auto now = Clock::now();
    if (seq >= m_count || m_deliveredAt[seq] != Clock::time_point()) {
        ++m_duplicates;
        return;
    }
    m_deliveredAt[seq] = now;
    if (static_cast<std::int64_t>(seq) < m_highest)
        ++m_outOfOrder;
    m_highest = std::max<std::int64_t>(m_highest, seq);
    m_delivered.fetch_add(1);
    if (m_waiting.load()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wake.notify_one();
    }
}

bool WindowedLoad::WaitDelivered(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_waiting.store(true);
    const bool all = m_wake.wait_for(lock, timeout, [&] { return m_delivered.load() >= m_sent; });
    m_waiting.store(false);
    if (!all && m_fault.empty())
        m_fault = std::to_string(m_sent - m_delivered.load()) + " of " + std::to_string(m_sent) + " never arrived";
    return all;
}

LoadFigures WindowedLoad::Figures(std::size_t payloadBytes) const
{
    LoadFigures figures;
    figures.sent = m_sent;
    figures.delivered = m_delivered.load();
    figures.duplicates = m_duplicates;
    figures.outOfOrder = m_outOfOrder;
    figures.fault = m_fault;
    if (figures.sent < m_count && figures.fault.empty())
        figures.fault = "not run";
    // The last arrival ends the run, not the end of the wait for it.
    Clock::time_point last = m_start;
    std::vector<double> latencies;
    latencies.reserve(m_sent);
    for (std::size_t seq = 0; seq < m_sent; ++seq) {
        if (m_deliveredAt[seq] == Clock::time_point())
            continue;
        last = std::max(last, m_deliveredAt[seq]);
        latencies.push_back(std::chrono::duration<double, std::micro>(m_deliveredAt[seq] - m_sentAt[seq]).count());
    }
    figures.seconds = std::chrono::duration<double>(last - m_start).count();
    if (figures.seconds > 0) {
        figures.messagesPerSecond = figures.delivered / figures.seconds;
        figures.megabytesPerSecond = figures.messagesPerSecond * payloadBytes / 1e6;
    }
    if (!latencies.empty()) {
        const auto at = [&](double share) {
            std::vector<double> sorted = latencies;
            const std::size_t k = std::min(sorted.size() - 1, static_cast<std::size_t>(share * sorted.size()));
            std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), sorted.end());
            return sorted[k];
        };
        figures.p50Us = at(0.50);
        figures.p99Us = at(0.99);
    }
    return figures;
}
