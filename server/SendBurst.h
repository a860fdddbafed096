#pragma once

#include "platform/udp/SendBatch.h"

#include <QtGlobal>

#include <cstddef>

class BatchedSender;

// While a SendBurst is open on a thread, the datagrams that BatchedSenders
// on that thread write are held back; when the outermost burst closes, each
// sender hands its datagrams to the kernel in one go, senders in the order
// they first queued something. A link opens one burst per batch of
// received datagrams, so everything the router writes in answer leaves
// before the event loop runs again: the order of each socket's datagrams
// is kept and the delay is one batch's routing time. Bursts nest.
class SendBurst
{
public:
    SendBurst();
    ~SendBurst();
    SendBurst(const SendBurst &) = delete;
    SendBurst &operator=(const SendBurst &) = delete;

    static bool isOpen();

private:
    friend class BatchedSender;
    static void enlist(BatchedSender *sender);
    static void withdraw(BatchedSender *sender);
};

// One socket's share of a SendBurst. Outside a burst it takes nothing and
// the caller writes the datagram itself, as it always did.
class BatchedSender
{
public:
    BatchedSender();
    // Sends what is still held: the descriptor is still open while the
    // owner's members go.
    ~BatchedSender();
    BatchedSender(const BatchedSender &) = delete;
    BatchedSender &operator=(const BatchedSender &) = delete;

    // Holds the datagram for fd (an IPv4 UDP socket) to address:port, host
    // byte order. False when no burst is open: then nothing was taken.
    bool queue(int fd, const char *data, std::size_t size, quint32 address, quint16 port);
    // Sends what is held now. A refused datagram is lost, as a failed
    // single write is.
    void flush();

private:
    friend class SendBurst;
    // The burst has already let go of this sender.
    void sendHeld();

    platform::udp::SendBatch m_batch;
    int m_fd = -1;
    bool m_enlisted = false;
};
