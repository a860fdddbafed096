#include "tests/acn_sdt/support/ReliableLoad.h"

#include "acn_sockets/support/Namespaces.h"

#include <optional>
#include <pthread.h>
#include <thread>

LoadFigures RunReliableLoad(WireStack &leader, WireStack &member, const CSDTSessionID &session,
                            const ReliableLoadOptions &options)
{
    const std::size_t offset = options.sequenceOffset;
    if (options.payload.size() < offset + 4 || options.payload.size() > sdt::kMaxPacketSize) {
        LoadFigures figures;
        figures.fault = "the payload cannot carry a sequence number";
        return figures;
    }
    WindowedLoad load(options.count, options.window);
    member.Dmp().SetObserver([&load, offset](const std::uint8_t *data, std::size_t length) {
        if (length >= offset + 4)
            load.Delivered(static_cast<std::uint32_t>(data[offset]) << 24 | data[offset + 1] << 16 |
                           data[offset + 2] << 8 | data[offset + 3]);
    });
    const std::size_t datagramsBefore = leader.Sent() + member.Sent();

    std::string fault;
    std::thread sender([&] {
        pthread_setname_np(pthread_self(), "sdt-load");
        std::optional<stacktest::EnterNamespace> inside;
        if (!leader.Namespace().empty()) {
            inside.emplace(leader.Namespace());
            if (!inside->ok()) {
                fault = "the sender cannot enter the leader's namespace: " + inside->error();
                return;
            }
        }
        std::vector<std::uint8_t> payload = options.payload;
        ISDT &sdt = leader.Sdt();
        load.Run([&](std::uint32_t seq) {
            payload[offset] = static_cast<std::uint8_t>(seq >> 24);
            payload[offset + 1] = static_cast<std::uint8_t>(seq >> 16);
            payload[offset + 2] = static_cast<std::uint8_t>(seq >> 8);
            payload[offset + 3] = static_cast<std::uint8_t>(seq);
            return sdt.SendData(leader.self, session, sdt::kNoComponent, payload.data(),
                                static_cast<std::uint16_t>(payload.size()), true, true, false);
        });
        load.WaitDelivered();
    });
    sender.join();
    // From here nothing calls the load any more.
    member.Dmp().SetObserver(nullptr);

    LoadFigures figures = load.Figures(options.payload.size());
    if (!fault.empty())
        figures.fault = fault;
    figures.datagrams = leader.Sent() + member.Sent() - datagramsBefore;
    if (figures.delivered > 0)
        figures.datagramsPerMessage = static_cast<double>(figures.datagrams) / figures.delivered;
    return figures;
}
