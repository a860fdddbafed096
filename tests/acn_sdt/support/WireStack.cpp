#include "tests/acn_sdt/support/WireStack.h"

#include "acn/sdt/SdtRecvChanCreate.h"
#include "acn/sockets/testing/LoopbackInterfaceSource.h"
#include "common/PollUntil.h"

#include <algorithm>
#include <thread>

namespace {

constexpr std::uint32_t kDmpIndex = 1;

} // namespace

// The connection manager's part: a JOIN gets a reciprocal session of index
// 0 and AcceptJoin (limits 50 and 25), a joined session AcceptConnect. The
// answers run on the stack's thread, outside SDT's lock, as the connection
// manager's own thread would run them.
class WireStack::Answers : public RecordingSessionNotify
{
public:
    Answers(ISDT &sdt, StackThread &thread) : m_sdt(sdt), m_thread(thread) {}

    void JoinRequest(void *, std::uint32_t member, sdtrecvchancreate *request) override
    {
        Add("JoinRequest");
        m_thread.Post([this, member, request] {
            CSDTSessionID reciprocal;
            sdtsessparams params;
            if (!m_sdt.CreateSession(member, request->session.GetInterface(), 0, reciprocal, 1, nullptr, params,
                                     -1, false, 50, 25, false)) {
                m_sdt.RefuseJoin(member, request, 1);
                return;
            }
            m_sdt.AcceptJoin(member, request, 50, 25, reciprocal);
        });
    }
    void SessionJoined(void *context, std::uint32_t member, const CSDTSessionID &session) override
    {
        RecordingSessionNotify::SessionJoined(context, member, session);
        m_thread.Post([this, member, session] { m_sdt.AcceptConnect(member, session); });
    }
    void ConnectAccepted(void *context, std::uint32_t member, const CSDTSessionID &session) override
    {
        RecordingSessionNotify::ConnectAccepted(context, member, session);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accepted.push_back({member, session});
    }

    bool WasAccepted(std::uint32_t member, const CSDTSessionID &session)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_accepted.begin(), m_accepted.end(), std::make_pair(member, session)) != m_accepted.end();
    }

private:
    ISDT &m_sdt;
    StackThread &m_thread;
    std::mutex m_mutex;
    std::vector<std::pair<std::uint32_t, CSDTSessionID>> m_accepted;
};

WireStack::WireStack(Options options) : thread(options.name, options.ns), m_options(std::move(options))
{
    m_log.PassAll();
}

WireStack::~WireStack()
{
    Stop();
}

bool WireStack::Start(const CID &cid)
{
    if (!thread.WaitEntered()) {
        m_error = "cannot enter the namespace: " + thread.Error();
        return false;
    }
    bool ok = false;
    if (!thread.Call([&] { ok = StartHere(cid); }) && m_error.empty())
        m_error = "the stack's thread did not start it in time";
    if (ok)
        thread.SetTick([this] { m_sdt.Tick(); });
    return ok;
}

bool WireStack::StartHere(const CID &cid)
{
    m_started = true;
    m_cid = cid;
    AsyncSocketServOptions options;
    options.threadCount = 2;
    if (m_options.loopback)
        options.interfaces = std::make_shared<LoopbackInterfaceSource>();
    m_sockets = std::make_unique<CAsyncSocketServ>(options);
    if (!m_sockets->Startup(0)) {
        m_error = "the socket server did not start";
        return false;
    }
    if (m_options.pcapPath.empty()) {
        m_wire = std::make_unique<PcapSocketServ>(*m_sockets);
    } else {
        if (!m_pcap.Open(m_options.pcapPath)) {
            m_error = "cannot write " + m_options.pcapPath;
            return false;
        }
        m_wire = std::make_unique<PcapSocketServ>(*m_sockets, m_pcap);
    }
    for (std::int32_t i = 0; i < m_sockets->GetNetIntfCount(); ++i) {
        CIPAddr address;
        if (m_sockets->GetNetIntfAddress(i, address) && address.GetIPv4() == m_options.address)
            m_intf = i;
    }
    if (m_intf < 0) {
        m_error = "no interface with the stack's address";
        return false;
    }
    m_multicast.reset(CreateMulticastAlloc());
    if (!m_multicast || !m_multicast->Init(&m_log, m_wire.get(), 0, 0)) {
        m_error = "no multicast allocator";
        return false;
    }
    if (!m_sdt.Startup(&m_log, 7, m_multicast.get(), &m_discovery, m_wire.get(), &m_intf, 1, 0, 0, -1, false)) {
        m_error = "SDT did not start";
        return false;
    }
    std::vector<std::uint32_t> handles;
    m_sdt.GetSockets(true, handles);
    CIPAddr bound;
    if (handles.empty() || !m_sockets->GetSocketAddress(handles[0], bound)) {
        m_error = "SDT has no standard socket";
        return false;
    }
    m_standardAddress = CIPAddr(m_intf, bound.GetPort(), m_options.address);
    m_notify = std::make_unique<Answers>(m_sdt, thread);
    // Made here so its release thread lives in the stack's namespace too.
    m_dmp = std::make_unique<QueueingProtocolNotify>(m_sdt);
    m_sdt.SetSessionNotify(m_notify.get(), nullptr);
    m_sdt.SetProtocolNotify(kDmpIndex, m_dmp.get());
    if (!m_sdt.CreateComponent(cid, m_intf, kDmpIndex, nullptr, self)) {
        m_error = "no local component";
        return false;
    }
    return true;
}

void WireStack::Stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    thread.SetTick(nullptr);
    if (m_started) {
        thread.Call([this] {
            m_sdt.Shutdown();
            if (m_multicast)
                m_multicast->Shutdown();
            if (m_sockets)
                m_sockets->Shutdown();
            // After SDT, which waits for the packets it still holds.
            m_dmp.reset();
            m_pcap.Close();
        });
    }
    thread.Stop();
}

void WireStack::Know(const WireStack &other)
{
    peer = m_discovery.AddRemote(other.m_cid);
    m_discovery.SetAddress(peer, m_intf, kDmpIndex,
                           CIPAddr(m_intf, other.m_standardAddress.GetPort(), other.m_standardAddress.GetIPv4()));
}

bool WireStack::LeadSession(CSDTSessionID &session, std::chrono::milliseconds timeout)
{
    bool added = false;
    if (!thread.Call([&] {
            sdtsessparams params;
            added = m_sdt.CreateSession(self, m_intf, kDmpIndex, session, 1, nullptr, params, -1, false, 50, 25,
                                        false) &&
                    m_sdt.AddMember(peer, session);
        }) ||
        !added)
        return false;
    return testsupport::pollUntil([&] { return m_notify->WasAccepted(peer, session); }, timeout);
}

std::vector<std::string> WireStack::TakeEvents()
{
    return m_notify ? m_notify->Take() : std::vector<std::string>();
}

std::string WireStack::TakeLog(const std::string &prefix)
{
    std::string out;
    for (const auto &line : m_log.Take())
        out += prefix + line.text + "\n";
    return out;
}
