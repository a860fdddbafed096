#include "tests/acn_sdt/support/SdtNotifies.h"

#include "acn/sdt/CPacketRef.h"
#include "acn/sdt/SdtRecvChanCreate.h"

#include <utility>

RecordingSessionNotify::~RecordingSessionNotify()
{
    for (auto &request : m_joinRequests)
        delete request.second;
}

void RecordingSessionNotify::JoinRequest(void *, std::uint32_t member, sdtrecvchancreate *request)
{
    Add("JoinRequest");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_joinRequests.emplace_back(member, request);
}

std::vector<std::pair<std::uint32_t, sdtrecvchancreate *>> RecordingSessionNotify::TakeJoinRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_joinRequests, {});
}

void RecordingSessionNotify::Add(std::string line)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lines.push_back(std::move(line));
}

std::vector<std::string> RecordingSessionNotify::Take()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<std::string> out;
    out.swap(m_lines);
    return out;
}

std::size_t RecordingSessionNotify::Count() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_lines.size();
}

void RecordingSessionNotify::AdHocSocketClosed(void *, std::int32_t netIntf)
{
    Add("AdHocSocketClosed " + std::to_string(netIntf));
}

void RecordingSessionNotify::FoundRemoteLeaderSession(void *, const CID &sender, std::uint16_t channel,
                                                      std::uint32_t protocol, const CIPAddr &source,
                                                      const CIPAddr &destination)
{
    Add("Leader " + sender.ToText() + " channel " + std::to_string(channel) + " protocol " +
        std::to_string(protocol) + " source " + source.ToText(true, true) + " destination " +
        destination.ToText(true, true));
}

void RecordingSessionNotify::FoundRemoteMemberSession(void *, const CID &sender, const CID &owner,
                                                      std::uint16_t channel, std::uint16_t memberId,
                                                      std::uint16_t reciprocal, std::uint32_t protocol,
                                                      const CIPAddr &source, const CIPAddr &destination)
{
    Add("Member " + sender.ToText() + " owner " + owner.ToText() + " channel " + std::to_string(channel) +
        " id " + std::to_string(memberId) + " reciprocal " + std::to_string(reciprocal) + " protocol " +
        std::to_string(protocol) + " source " + source.ToText(true, true) + " destination " +
        destination.ToText(true, true));
}

QueueingProtocolNotify::QueueingProtocolNotify(ISDT &sdt, bool hold)
    : m_sdt(sdt), m_hold(hold), m_thread([this] { Run(); })
{
}

QueueingProtocolNotify::~QueueingProtocolNotify()
{
    ReleaseHeld();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void QueueingProtocolNotify::PacketReceived(void *, IPacketRef *packet)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_received;
    m_counts.push_back(static_cast<CPacketRef *>(packet)->GetRefCount());
    if (m_observer) {
        for (std::uint32_t i = 0; i < packet->GetEntryCount(); ++i) {
            const SDTDeliveryEntry &entry = packet->GetEntries()[i];
            m_observer(packet->GetBuffer() + entry.offset, entry.length);
        }
    }
    if (m_hold) {
        m_held.push_back(packet);
        return;
    }
    m_queue.push_back(packet);
    m_wake.notify_all();
}

std::size_t QueueingProtocolNotify::Received() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_received;
}

std::vector<std::int32_t> QueueingProtocolNotify::CountsOnArrival() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_counts;
}

void QueueingProtocolNotify::SetObserver(Observer observer)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_observer = std::move(observer);
}

void QueueingProtocolNotify::ReleaseHeld()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_hold = false;
    m_queue.insert(m_queue.end(), m_held.begin(), m_held.end());
    m_held.clear();
    m_wake.notify_all();
}

void QueueingProtocolNotify::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        IPacketRef *packet = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        if (packet->Release() <= 0)
            m_sdt.ReleasePacket(packet);
        lock.lock();
    }
}
