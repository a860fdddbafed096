#pragma once

#include "acn/base/CID.h"
#include "acn/sdt/CWinSDT.h"
#include "acn/sockets/IMulticastAlloc.h"
#include "acn/sockets/testing/FakeSocketServ.h"
#include "acn_base/RecordingLog.h"
#include "acn/discovery/testing/FakeDiscovery.h"
#include "tests/acn_sdt/support/SdtNotifies.h"

#include <cstdint>
#include <memory>
#include <vector>

// One SDT over the fake socket server and a fake discovery (or the
// discovery given to Start), with a recording connection manager and a
// queueing protocol on index 1 (DMP) and 2. No gtest: the fuzz target and
// the benchmark build it as well.
class SdtRig
{
public:
    static constexpr std::int32_t kInterface = 0;

    // One interface, 127.0.0.1/8, unless others are given.
    explicit SdtRig(std::vector<NetIntfInfo> interfaces = {}, bool holdPackets = false);
    ~SdtRig();

    bool Start(const std::int32_t *interfaces = nullptr, std::int32_t count = 0);
    // As Start, with SDT resolving senders through this discovery in place
    // of the fake; it must stay up until the rig's SDT has shut down.
    bool StartWith(IDiscovery &resolver, const std::int32_t *interfaces = nullptr, std::int32_t count = 0);
    // Sets both notifies, as the connection manager and DMP do after start.
    void SetNotifies();
    // A local component for index 1 on the interface, or kNoComponent.
    std::uint32_t CreateLocal(const CID &cid);

    std::uint32_t StandardSocket(std::int32_t netIntf = kInterface);
    // Hands the datagram to SDT's standard socket of the first interface
    // (as found at Start, so no SDT lock is needed) as if from source.
    bool Inject(const std::vector<std::uint8_t> &datagram, const CIPAddr &source);
    // Waits (bounded) until every buffer handed to SDT came back and the
    // worker finished everything handed to it.
    bool WaitBuffersBack();

    FakeSocketServ sockets;
    // The server SDT is started on when not the fake itself (a wrapper
    // around it); set before Start, and kept until SDT has shut down.
    IAsyncSocketServ *transport = nullptr;
    stacktest::FakeDiscovery discovery;
    stacktest::RecordingLog log;
    std::unique_ptr<IWinMulticastAlloc> multicast;
    RecordingSessionNotify sessions;
    CWinSDT sdt;
    QueueingProtocolNotify dmp;
    QueueingProtocolNotify other;
    std::uint32_t standard = IAsyncSocketServ::kInvalidHandle;
};
