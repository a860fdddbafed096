#pragma once

#include "acn/base/CIPAddr.h"
#include "acn/sockets/IAsyncSocketServ.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace acntest {

// A socket client that writes down every datagram and SocketBad it gets,
// checks that no handle is ever delivered to by two threads at once, and
// gives each buffer back at once (or keeps it, for pool checks).
class RecordingSocketClient : public IAsyncSocketClient
{
public:
    struct Packet
    {
        std::uint32_t handle = 0;
        CIPAddr source;
        std::vector<std::uint8_t> data;
        std::thread::id thread;
    };

    // Buffers go back to releaseTo; null keeps them in held.
    explicit RecordingSocketClient(IAsyncSocketServ *releaseTo) : m_releaseTo(releaseTo) {}

    void ReceivePacket(std::uint32_t handle, const CIPAddr &source, std::uint8_t *buffer,
                       std::uint32_t length) override
    {
        std::atomic<int> &inside = InsideCounter(handle);
        if (inside.fetch_add(1) != 0)
            m_overlaps.fetch_add(1);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_packets.push_back(Packet{handle, source, std::vector<std::uint8_t>(buffer, buffer + length),
                                       std::this_thread::get_id()});
            if (!m_releaseTo)
                m_held.push_back(buffer);
        }
        inside.fetch_sub(1);
        if (m_releaseTo)
            m_releaseTo->ReleaseBuffer(buffer, 0);
    }

    void SocketBad(std::uint32_t handle) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bad.push_back(handle);
    }

    std::vector<Packet> Packets() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }
    std::size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets.size();
    }
    std::vector<std::uint32_t> Bad() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bad;
    }
    // Buffers kept (without a server to give them to).
    std::vector<std::uint8_t *> TakeHeld()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::uint8_t *> held;
        held.swap(m_held);
        return held;
    }
    // Times a ReceivePacket began while another for the same handle ran.
    int Overlaps() const { return m_overlaps.load(); }

private:
    std::atomic<int> &InsideCounter(std::uint32_t handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inside[handle];
    }

    IAsyncSocketServ *m_releaseTo;
    mutable std::mutex m_mutex;
    std::vector<Packet> m_packets;
    std::vector<std::uint32_t> m_bad;
    std::vector<std::uint8_t *> m_held;
    // std::map never moves its elements, so the references stay valid.
    std::map<std::uint32_t, std::atomic<int>> m_inside;
    std::atomic<int> m_overlaps{0};
};

// Datagrams numbered in their first four bytes (big-endian), padded to size.
inline std::vector<std::uint8_t> Numbered(std::uint32_t number, std::size_t size = 16)
{
    std::vector<std::uint8_t> data(size < 4 ? 4 : size, 0xA5);
    data[0] = static_cast<std::uint8_t>(number >> 24);
    data[1] = static_cast<std::uint8_t>(number >> 16);
    data[2] = static_cast<std::uint8_t>(number >> 8);
    data[3] = static_cast<std::uint8_t>(number);
    return data;
}

inline std::uint32_t NumberOf(const std::vector<std::uint8_t> &data)
{
    if (data.size() < 4)
        return 0xFFFFFFFF;
    return static_cast<std::uint32_t>(data[0]) << 24 | static_cast<std::uint32_t>(data[1]) << 16 |
           static_cast<std::uint32_t>(data[2]) << 8 | data[3];
}

} // namespace acntest
