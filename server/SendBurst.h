#pragma once

#include "platform/udp/SendBatch.h"

#include <QtGlobal>

#include <cstddef>
#include <vector>

class BatchedSender;

// Holds back the datagrams of the BatchedSenders that use it while it is
// open; when the outermost open() is closed, each sender hands its
// datagrams to the kernel in one go, senders in the order they first queued
// something. A link opens the burst around each batch of received
// datagrams, so everything the router writes in answer (forwarded frames
// and trace entries alike) leaves before the event loop runs again: the
// order of each socket's datagrams is kept and the delay is one batch's
// routing time.
//
// One object shared by the links and the trace, used on the thread that
// owns them; it must outlive every sender made on it.
class SendBurst
{
public:
    SendBurst();
    // Sends what is still held.
    ~SendBurst();
    SendBurst(const SendBurst &) = delete;
    SendBurst &operator=(const SendBurst &) = delete;

    // Bursts nest: only the outermost close() sends.
    void open();
    void close();
    bool isOpen() const { return m_depth > 0; }

    // Keeps the burst open for its own lifetime.
    class Scope
    {
    public:
        explicit Scope(SendBurst &burst) : m_burst(burst) { m_burst.open(); }
        ~Scope() { m_burst.close(); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        SendBurst &m_burst;
    };

private:
    friend class BatchedSender;
    void enlist(BatchedSender *sender);
    void withdraw(BatchedSender *sender);

    int m_depth = 0;
    std::vector<BatchedSender *> m_enlisted;
    // The list being sent; swapped with m_enlisted so that neither
    // allocates again once both have grown.
    std::vector<BatchedSender *> m_sending;
};

// One socket's share of a SendBurst. While the burst is closed it takes
// nothing and the caller writes the datagram itself.
class BatchedSender
{
public:
    explicit BatchedSender(SendBurst &burst);
    // Sends what is still held: the descriptor is still open while the
    // owner's members go.
    ~BatchedSender();
    BatchedSender(const BatchedSender &) = delete;
    BatchedSender &operator=(const BatchedSender &) = delete;

    // Holds the datagram for fd (an IPv4 UDP socket) to address:port, host
    // byte order. False when the burst is closed: then nothing was taken.
    bool queue(int fd, const char *data, std::size_t size, quint32 address, quint16 port);
    // Sends what is held now. A refused datagram is lost, as a failed
    // single write is.
    void flush();
    // Datagrams the kernel has taken from this sender so far.
    quint64 sent() const { return m_sent; }

private:
    friend class SendBurst;
    // The burst has already let go of this sender.
    void sendHeld();

    SendBurst &m_burst;
    platform::udp::SendBatch m_batch;
    int m_fd = -1;
    bool m_enlisted = false;
    quint64 m_sent = 0;
};
