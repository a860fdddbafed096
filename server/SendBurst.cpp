#include "server/SendBurst.h"

#include <algorithm>

SendBurst::SendBurst() = default;

SendBurst::~SendBurst()
{
    m_depth = 0;
    m_sending.swap(m_enlisted);
    for (BatchedSender *sender : m_sending)
        sender->sendHeld();
}

void SendBurst::open()
{
    ++m_depth;
}

void SendBurst::close()
{
    Q_ASSERT(m_depth > 0);
    if (--m_depth > 0)
        return;
    m_sending.swap(m_enlisted);
    for (BatchedSender *sender : m_sending)
        sender->sendHeld();
    m_sending.clear();
}

void SendBurst::enlist(BatchedSender *sender)
{
    m_enlisted.push_back(sender);
}

void SendBurst::withdraw(BatchedSender *sender)
{
    m_enlisted.erase(std::remove(m_enlisted.begin(), m_enlisted.end(), sender), m_enlisted.end());
}

BatchedSender::BatchedSender(SendBurst &burst) : m_burst(burst) {}

BatchedSender::~BatchedSender()
{
    flush();
}

bool BatchedSender::queue(int fd, const char *data, std::size_t size, quint32 address, quint16 port)
{
    if (!m_burst.isOpen() || fd < 0)
        return false;
    if (fd != m_fd) {
        flush();
        m_fd = fd;
    }
    m_batch.Add(data, size, address, port);
    if (!m_enlisted) {
        m_enlisted = true;
        m_burst.enlist(this);
    }
    return true;
}

void BatchedSender::flush()
{
    if (m_enlisted)
        m_burst.withdraw(this);
    sendHeld();
}

void BatchedSender::sendHeld()
{
    m_enlisted = false;
    if (m_batch.Empty())
        return;
    // Refusals are not examined, like a single write's result: the peers'
    // protocol copes with loss.
    m_sent += m_batch.Flush(m_fd).sent;
}
