#pragma once

#include "acn/base/CID.h"
#include "acn/base/CSDTSessionID.h"
#include "acn/sdt/CWinSDT.h"
#include "acn/sockets/CAsyncSocketServ.h"
#include "acn/sockets/IMulticastAlloc.h"
#include "acn_base/RecordingLog.h"
#include "acn/discovery/testing/FakeDiscovery.h"
#include "tests/acn_sdt/support/PcapSocketServ.h"
#include "tests/acn_sdt/support/PcapWriter.h"
#include "tests/acn_sdt/support/SdtNotifies.h"
#include "tests/acn_sdt/support/StackThread.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// One SDT stack on real sockets, for the real-socket tests and the
// benchmarks: the socket server (with every datagram it sends counted, and
// written to a pcap file when asked), SDT over a fake discovery, the
// multicast allocator, the connection manager's answers and DMP's release
// thread. All of it is made and called on the stack's StackThread, in a
// namespace when given, which ticks SDT every 100 ms. No gtest.
class WireStack
{
public:
    struct Options
    {
        std::string name = "stack";
        // Empty: the caller's namespace.
        std::string ns;
        // The interface the stack runs on, by its IPv4 address (host order).
        std::uint32_t address = 0x7F000001;
        // Loopback alone (127.0.0.1), which the system's interface list
        // leaves out, in place of the interfaces the thread sees.
        bool loopback = false;
        // Where to write what the stack sends; empty: nowhere.
        std::string pcapPath;
    };

    explicit WireStack(Options options);
    ~WireStack();
    WireStack(const WireStack &) = delete;
    WireStack &operator=(const WireStack &) = delete;

    // Starts everything on the thread with one local component; false
    // (Error() says why) when anything failed. Ticks start with it.
    bool Start(const CID &cid);
    // Takes the stack down on its thread, in the order the facade does,
    // closes the pcap file and ends the thread. Idempotent.
    void Stop();
    std::string Error() const { return m_error; }

    // Enters other's component as a remote one at its standard socket;
    // both stacks must have started, since the address is other's socket.
    void Know(const WireStack &other);
    // On the thread: leads a session of DMP's index on a multicast
    // channel with the known peer as its member, then waits (bounded)
    // until the member's CONNECT was accepted.
    bool LeadSession(CSDTSessionID &session, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    bool Call(std::function<void()> job) { return thread.Call(std::move(job)); }
    // Session events since the last call ("ConnectAccepted", ...).
    std::vector<std::string> TakeEvents();
    // Datagrams the stack sent so far.
    std::size_t Sent() const { return m_wire ? m_wire->Sent() : 0; }
    // The log lines so far, one per line, each after prefix.
    std::string TakeLog(const std::string &prefix);

    // Valid between Start and Stop.
    ISDT &Sdt() { return m_sdt; }
    QueueingProtocolNotify &Dmp() { return *m_dmp; }
    std::int32_t Interface() const { return m_intf; }
    const std::string &Namespace() const { return m_options.ns; }
    // The local component, and the other's as this stack knows it.
    std::uint32_t self = sdt::kNoComponent;
    std::uint32_t peer = sdt::kNoComponent;

    StackThread thread;

private:
    class Answers;

    bool StartHere(const CID &cid);

    Options m_options;
    CID m_cid;
    PcapWriter m_pcap;
    std::unique_ptr<CAsyncSocketServ> m_sockets;
    std::unique_ptr<PcapSocketServ> m_wire;
    stacktest::FakeDiscovery m_discovery;
    stacktest::RecordingLog m_log;
    std::unique_ptr<IWinMulticastAlloc> m_multicast;
    CWinSDT m_sdt;
    std::unique_ptr<Answers> m_notify;
    std::unique_ptr<QueueingProtocolNotify> m_dmp;
    std::int32_t m_intf = -1;
    CIPAddr m_standardAddress;
    bool m_started = false;
    bool m_stopped = false;
    std::string m_error;
};
