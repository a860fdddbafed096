#include "server/SendBurst.h"

#include <algorithm>
#include <vector>

namespace {

// Per thread: a burst on one thread must not hold back another's writes.
thread_local int t_depth = 0;
thread_local std::vector<BatchedSender *> t_enlisted;
// The list being flushed; swapped with t_enlisted so neither allocates
// again once both have grown.
thread_local std::vector<BatchedSender *> t_flushing;

} // namespace

SendBurst::SendBurst()
{
    ++t_depth;
}

SendBurst::~SendBurst()
{
    if (--t_depth > 0)
        return;
    t_flushing.swap(t_enlisted);
    for (BatchedSender *sender : t_flushing)
        sender->sendHeld();
    t_flushing.clear();
}

bool SendBurst::isOpen()
{
    return t_depth > 0;
}

void SendBurst::enlist(BatchedSender *sender)
{
    t_enlisted.push_back(sender);
}

void SendBurst::withdraw(BatchedSender *sender)
{
    t_enlisted.erase(std::remove(t_enlisted.begin(), t_enlisted.end(), sender), t_enlisted.end());
}

BatchedSender::BatchedSender() = default;

BatchedSender::~BatchedSender()
{
    flush();
}

bool BatchedSender::queue(int fd, const char *data, std::size_t size, quint32 address, quint16 port)
{
    if (!SendBurst::isOpen() || fd < 0)
        return false;
    if (fd != m_fd) {
        flush();
        m_fd = fd;
    }
    m_batch.Add(data, size, address, port);
    if (!m_enlisted) {
        m_enlisted = true;
        SendBurst::enlist(this);
    }
    return true;
}

void BatchedSender::flush()
{
    if (m_enlisted)
        SendBurst::withdraw(this);
    sendHeld();
}

void BatchedSender::sendHeld()
{
    m_enlisted = false;
    if (m_batch.Empty())
        return;
    // Not examined, like a single write's result: the peers' protocol
    // copes with loss.
    m_batch.Flush(m_fd);
}
