#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"
#include "acn/discovery/CWinDiscovery.h"
#include "acn/discovery/DiscoveryRecords.h"
#include "acn/discovery/IDiscovery.h"
#include "acn/discovery/testing/FakeSlpUserAgent.h"
#include "acn/discovery/testing/FakeSupplementalChannel.h"
#include "acn/sockets/testing/FakeSocketServ.h"
#include "acn_base/RecordingLog.h"
#include "platform/MillisecondClock.h"
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace disctest {

constexpr const char *kCidX = "5A4E1C2B-0001-4000-8000-00AABBCCDDEE";
constexpr const char *kCidY = "5A4E1C2B-0002-4000-8000-00AABBCCDDEE";
constexpr const char *kCidZ = "5A4E1C2B-0003-4000-8000-00AABBCCDDEE";
constexpr const char *kDcid = "CCDAB3D0-E139-11DF-925C-0015C5F3F612";

inline DMPDiscoveryRecord MakeDmpRecord(const char *fctn, const char *uacn, bool controller = false,
                                        const char *dcid = kDcid)
{
    DMPDiscoveryRecord record;
    std::strncpy(record.fctn, fctn, sizeof record.fctn - 1);
    std::strncpy(record.uacn, uacn, sizeof record.uacn - 1);
    record.controller = controller;
    if (dcid)
        record.dcid.FromText(dcid);
    return record;
}

// A list as a peer publishes it for one DMP address.
inline std::string PeerList(const char *cid, const std::string &address, const char *fctn = "ORBEK")
{
    return std::string("(cid=") + cid + "),(acn-fctn=" + fctn + "),(acn-services=esta.dmp),(csl-esta.dmp=esta.sdt/" +
           address + ";esta.dmp/d:" + kDcid + ")";
}

// Records every event with the thread it came on.
class RecordingNotify : public IDiscoveryNotify
{
public:
    enum class Kind { Added, Discovered, Inactive, Expired, Removed };
    struct Event
    {
        Kind kind;
        std::uint32_t cookie;
        std::uint32_t protocol;
        std::uint32_t handle;
        std::string cid;
        CIPAddr address;
        bool hasData;
        std::string fctn;
        bool wasDiscovered;
        std::thread::id thread;
    };

    void Added(std::uint32_t c, std::uint32_t p, std::uint32_t h, const CID *cid, const CIPAddr *a,
               const void *d) override
    {
        Note(Kind::Added, c, p, h, cid, a, d, false);
    }
    void Discovered(std::uint32_t c, std::uint32_t p, std::uint32_t h, const CID *cid, const CIPAddr *a,
                    const void *d) override
    {
        Note(Kind::Discovered, c, p, h, cid, a, d, false);
    }
    void Inactive(std::uint32_t c, std::uint32_t p, std::uint32_t h, const CID *cid, const CIPAddr *a, const void *d,
                  bool w) override
    {
        Note(Kind::Inactive, c, p, h, cid, a, d, w);
    }
    void Expired(std::uint32_t c, std::uint32_t p, std::uint32_t h, const CID *cid, const CIPAddr *a, const void *d,
                 bool w) override
    {
        Note(Kind::Expired, c, p, h, cid, a, d, w);
    }
    void Removed(std::uint32_t c, std::uint32_t p, std::uint32_t h, const CID *cid, const CIPAddr *a, const void *d,
                 bool w) override
    {
        Note(Kind::Removed, c, p, h, cid, a, d, w);
    }

    std::vector<Event> Take()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<Event> out;
        out.swap(m_events);
        return out;
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events.size();
    }

private:
    void Note(Kind kind, std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
              const CIPAddr *address, const void *data, bool wasDiscovered)
    {
        Event event{kind, cookie, protocol, handle, cid ? cid->ToText() : "", address ? *address : CIPAddr(),
                    data != nullptr, "", wasDiscovered, std::this_thread::get_id()};
        if (data && protocol == 1)
            event.fctn = static_cast<const DMPDiscoveryRecord *>(data)->fctn;
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back(event);
    }

    std::mutex m_mutex;
    std::vector<Event> m_events;
};

inline const char *KindName(RecordingNotify::Kind kind)
{
    static const char *const names[] = {"Added", "Discovered", "Inactive", "Expired", "Removed"};
    return names[static_cast<int>(kind)];
}

// Discovery over a fake socket server with one interface (10.0.0.1/8), the
// SLP and channel fakes, and a manual clock started a few seconds below the
// wrap so every timer crosses it. Tests call Tick themselves.
class DiscoveryFixture : public ::testing::Test
{
protected:
    static constexpr std::uint32_t kStartMs = 0xFFFFFFFFu - 5000u;

    explicit DiscoveryFixture(std::vector<NetIntfInfo> interfaces = {FakeSocketServ::MakeNetIntf("10.0.0.1",
                                                                                                 "255.0.0.0")})
        : sockets(std::move(interfaces))
    {
    }

    void SetUp() override
    {
        m_previousClock = platform::MillisecondClock::setSource(&clock);
        platform::MillisecondClock::startAt(kStartMs);
        m_startMs = platform::MillisecondClock::now();
        log.SetEnabled(true);
        log.SetFilter(5, 0xFFFFFFFFu, 0xFFFFFFFFu);
        DiscoveryOptions options;
        options.slpAgent = slp;
        options.channel = channel;
        ConfigureOptions(options);
        discovery = std::make_unique<CWinDiscovery>(options);
    }

    void TearDown() override
    {
        if (discovery)
            discovery->Shutdown();
        discovery.reset();
        platform::MillisecondClock::setSource(m_previousClock);
    }

    virtual void ConfigureOptions(DiscoveryOptions &) {}

    bool Start(DiscoveryMode mode = DiscoveryMode::Passive, const std::int32_t *interfaces = nullptr,
               std::int32_t count = 0)
    {
        const bool started = discovery->Startup(&log, 7, &sockets, interfaces, count, "ACN-DEFAULT", mode, true, 0, -1);
        discovery->RegisterNotify(&notify, discovery::kProtocolDmp, 99);
        return started;
    }

    void Advance(std::uint32_t ms) { clock.advance(std::chrono::milliseconds(ms)); }
    std::uint32_t Now() const { return platform::MillisecondClock::now(); }

    // Moves the clock just past the next working tick and runs it.
    void WorkingTick(std::uint32_t afterMs)
    {
        Advance(afterMs + 1);
        discovery->Tick();
    }

    // Parses a list on this thread, as the worker would.
    void Receive(const std::string &list) { discovery->EngineForTesting().ParseReceivedList(list); }

    std::vector<std::string> LogTexts()
    {
        std::vector<std::string> texts;
        for (const auto &line : log.Take())
            texts.push_back(line.text);
        return texts;
    }

    platform::ManualClock clock;
    FakeSocketServ sockets;
    std::shared_ptr<FakeSlpUserAgent> slp = std::make_shared<FakeSlpUserAgent>();
    std::shared_ptr<FakeSupplementalChannel> channel = std::make_shared<FakeSupplementalChannel>();
    stacktest::RecordingLog log;
    RecordingNotify notify;
    std::unique_ptr<CWinDiscovery> discovery;

private:
    const platform::MonotonicClock *m_previousClock = nullptr;
    std::uint32_t m_startMs = 0;
};

} // namespace disctest
