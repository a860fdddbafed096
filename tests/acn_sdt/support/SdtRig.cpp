#include "tests/acn_sdt/support/SdtRig.h"

#include <chrono>
#include <thread>

namespace {

std::vector<NetIntfInfo> OrLoopback(std::vector<NetIntfInfo> interfaces)
{
    if (interfaces.empty())
        interfaces.push_back(FakeSocketServ::MakeNetIntf("127.0.0.1", "255.0.0.0", "lo"));
    return interfaces;
}

} // namespace

SdtRig::SdtRig(std::vector<NetIntfInfo> interfaces, bool holdPackets)
    : sockets(OrLoopback(std::move(interfaces))), multicast(CreateMulticastAlloc()), dmp(sdt, holdPackets),
      other(sdt, holdPackets)
{
    sockets.Startup(0);
    log.PassAll();
    if (multicast)
        multicast->Init(&log, &sockets, 0, 0);
}

SdtRig::~SdtRig()
{
    dmp.ReleaseHeld();
    other.ReleaseHeld();
    sdt.Shutdown();
    if (multicast)
        multicast->Shutdown();
    sockets.Shutdown();
}

bool SdtRig::Start(const std::int32_t *interfaces, std::int32_t count)
{
    return StartWith(discovery, interfaces, count);
}

bool SdtRig::StartWith(IDiscovery &resolver, const std::int32_t *interfaces, std::int32_t count)
{
    IAsyncSocketServ *server = transport ? transport : &sockets;
    if (!sdt.Startup(&log, 7, multicast.get(), &resolver, server, interfaces, count, 0, 0, -1, false))
        return false;
    standard = StandardSocket();
    return true;
}

void SdtRig::SetNotifies()
{
    sdt.SetSessionNotify(&sessions, this);
    sdt.SetProtocolNotify(1, &dmp);
    sdt.SetProtocolNotify(2, &other);
}

std::uint32_t SdtRig::CreateLocal(const CID &cid)
{
    std::uint32_t handle = sdt::kNoComponent;
    if (!sdt.CreateComponent(cid, kInterface, 1, nullptr, handle))
        return sdt::kNoComponent;
    return handle;
}

std::uint32_t SdtRig::StandardSocket(std::int32_t netIntf)
{
    std::vector<std::uint32_t> handles;
    sdt.GetSockets(true, handles);
    return static_cast<std::size_t>(netIntf) < handles.size() ? handles[static_cast<std::size_t>(netIntf)]
                                                              : IAsyncSocketServ::kInvalidHandle;
}

bool SdtRig::Inject(const std::vector<std::uint8_t> &datagram, const CIPAddr &source)
{
    return sockets.Inject(standard, source, datagram);
}

bool SdtRig::WaitBuffersBack()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sockets.OutstandingBuffers() != 0 || sdt.GetQueueLength() != 0 || sdt.ItemsInFlight() != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
