#pragma once

#include "acn/sdt/ISDT.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Stand-ins for the connection manager and a client protocol, as SDT's
// tests, fuzz target and benchmarks need them. No gtest.

// Keeps every session event as a line of text.
class RecordingSessionNotify : public ISDTSessionNotify
{
public:
    ~RecordingSessionNotify() override;

    std::vector<std::string> Take();
    std::size_t Count() const;
    // The JOINs asked about and not yet answered; the caller answers them
    // (AcceptJoin or RefuseJoin). Those left are deleted with this.
    std::vector<std::pair<std::uint32_t, sdtrecvchancreate *>> TakeJoinRequests();

    void AdHocSocketClosed(void *context, std::int32_t netIntf) override;
    void FoundRemoteLeaderSession(void *context, const CID &sender, std::uint16_t channel, std::uint32_t protocol,
                                  const CIPAddr &source, const CIPAddr &destination) override;
    void FoundRemoteMemberSession(void *context, const CID &sender, const CID &owner, std::uint16_t channel,
                                  std::uint16_t memberId, std::uint16_t reciprocal, std::uint32_t protocol,
                                  const CIPAddr &source, const CIPAddr &destination) override;
    void SessionSocketFailed(void *, const CSDTSessionID &) override { Add("SessionSocketFailed"); }
    void ConnectAccepted(void *, std::uint32_t, const CSDTSessionID &) override { Add("ConnectAccepted"); }
    void ConnectFailed(void *, std::uint32_t, const CSDTSessionID &, std::uint8_t, std::uint32_t) override
    {
        Add("ConnectFailed");
    }
    void ConnectTimedOut(void *, std::uint32_t, const CSDTSessionID &) override { Add("ConnectTimedOut"); }
    void MemberLeft(void *, std::uint32_t, const CSDTSessionID &, std::uint8_t) override { Add("MemberLeft"); }
    void MemberLost(void *, std::uint32_t, const CSDTSessionID &) override { Add("MemberLost"); }
    void SocketFail(void *, std::uint32_t, const CSDTSessionID &) override { Add("SocketFail"); }
    void LostSequence(void *, std::uint32_t, const CSDTSessionID &, std::uint32_t) override { Add("LostSequence"); }
    void ChannelExpired(void *, std::uint32_t, const CSDTSessionID &) override { Add("ChannelExpired"); }
    void JoinRequest(void *, std::uint32_t member, sdtrecvchancreate *request) override;
    void MemberChannelClosed(void *, std::uint32_t, const CSDTSessionID &) override { Add("MemberChannelClosed"); }
    void SessionJoined(void *, std::uint32_t, const CSDTSessionID &) override { Add("SessionJoined"); }
    void LeaveQueried(void *, std::uint32_t, const CSDTSessionID &) override { Add("LeaveQueried"); }
    void ChannelParamsReceived(void *, std::uint32_t, const CSDTSessionID &, const sdtsessparams &) override
    {
        Add("ChannelParamsReceived");
    }

protected:
    void Add(std::string line);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<std::pair<std::uint32_t, sdtrecvchancreate *>> m_joinRequests;
};

// A client protocol that queues every packet and releases it on its own
// thread, as DMP does; with hold set it keeps them until Release().
class QueueingProtocolNotify : public ISDTProtocolNotify
{
public:
    explicit QueueingProtocolNotify(ISDT &sdt, bool hold = false);
    ~QueueingProtocolNotify() override;

    void PacketReceived(void *context, IPacketRef *packet) override;

    // Packets received so far.
    std::size_t Received() const;
    // Reference counts seen on arrival, in order.
    std::vector<std::int32_t> CountsOnArrival() const;
    // Lets the held packets go (to the thread).
    void ReleaseHeld();
    // Shown each entry's data as its packet arrives (on SDT's worker, with
    // SDT's lock held: it must be quick and must not call SDT). Null: none.
    using Observer = std::function<void(const std::uint8_t *data, std::size_t length)>;
    void SetObserver(Observer observer);

private:
    void Run();

    ISDT &m_sdt;
    bool m_hold;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<IPacketRef *> m_queue;
    std::vector<IPacketRef *> m_held;
    std::vector<std::int32_t> m_counts;
    std::size_t m_received = 0;
    Observer m_observer;
    bool m_stop = false;
    std::thread m_thread;
};
