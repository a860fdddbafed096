#pragma once

#include "acn/discovery/testing/FakeDiscovery.h"
#include "acn/sdt/testing/RecordingConnectNotify.h"
#include "acn/sdt/testing/RecordingDMP.h"
#include "acn/sdt/testing/RecordingSDT.h"
#include "acn/sdt/testing/ScriptedRandomSource.h"
#include "acn/sdt/testing/TestACNConnect.h"
#include "acn_base/RecordingLog.h"
#include "common/PollUntil.h"
#include "platform/MillisecondClock.h"

#include <chrono>
#include <string>
#include <vector>

namespace connecttest {

constexpr std::uint32_t kLocal = 0x80000001;
constexpr std::uint32_t kLocal2 = 0x80000002;
constexpr std::uint32_t kRemote = 0x10;
constexpr std::uint32_t kRemoteLeader = 0x20;
constexpr std::int32_t kIntf = 0;
constexpr std::uint32_t kDmp = 1;

// The engine on the manual clock with recording fakes around it, started,
// with one default notify; the fakes' start-up calls are already taken.
template <typename Manager = TestACNConnect> struct ConnectRig
{
    stacktest::RecordingLog sink;
    RecordingSDT sdt;
    connecttest::RecordingDMP dmp;
    stacktest::FakeDiscovery discovery;
    RecordingConnectNotify notify;
    ScriptedRandomSource random;
    platform::ManualClock clock;
    const platform::MonotonicClock *previousClock = nullptr;
    const std::uint32_t previousOffset = platform::MillisecondClock::offset();
    Manager manager;

    ConnectRig()
    {
        sink.Start(0, -1);
        sink.SetEnabled(true);
        sink.SetFilter(5, 0xFFFFFFFF, 0xFFFFFFFF);
        // Every member listed, unless a test says otherwise.
        discovery.SetAddressState(std::int32_t(AddressState::Discovered));
        previousClock = platform::MillisecondClock::setSource(&clock);
        manager.SetRandomSource(&random);
        manager.Startup(&sink, 7, &discovery, &sdt, &dmp);
        manager.SetDefaultNotify(&notify);
        sdt.TakeTexts();
    }
    ~ConnectRig()
    {
        manager.Shutdown();
        platform::MillisecondClock::setSource(previousClock);
        platform::MillisecondClock::setOffset(previousOffset);
    }

    void Advance(std::chrono::milliseconds by) { clock.advance(by); }

    // Lines of the log that contain text, once there are atLeast of them.
    std::vector<std::string> LogLines(const std::string &text, std::size_t atLeast)
    {
        std::vector<std::string> found;
        testsupport::pollUntil([&] {
            found.clear();
            for (const auto &line : sink.Lines())
                if (line.text.find(text) != std::string::npos)
                    found.push_back(line.text);
            return found.size() >= atLeast;
        });
        return found;
    }
};

inline std::string S(const CSDTSessionID &session)
{
    return SessionText(session);
}

} // namespace connecttest
