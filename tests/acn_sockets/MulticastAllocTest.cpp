#include "acn/sockets/IMulticastAlloc.h"
#include "acn/sockets/testing/FakeSocketServ.h"

#include "acn_base/RecordingLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bytes 0-3 12 34 56 78 and 12-15 9A BC DE F0: the sequence starts at
// 0x12345678 ^ 0x9ABCDEF0 = 0x88888888.
const char kCid88[] = "12345678-1111-2222-3333-44449ABCDEF0";
// Equal words at both ends: starts at 0.
const char kCid0[] = "DEADBEEF-0102-0304-0506-0708DEADBEEF";
// Each end supplies half the bits: starts at 0xFFFFFFFF.
const char kCidFF[] = "FFFF0000-0102-0304-0506-07080000FFFF";

struct AllocDeleter
{
    void operator()(IWinMulticastAlloc *alloc) const { DeleteMulticastAlloc(alloc); }
};
using AllocPtr = std::unique_ptr<IWinMulticastAlloc, AllocDeleter>;

AllocPtr makeAlloc()
{
    AllocPtr alloc(CreateMulticastAlloc());
    EXPECT_NE(alloc, nullptr);
    return alloc;
}

std::vector<NetIntfInfo> interfaces(std::initializer_list<const char *> addresses)
{
    std::vector<NetIntfInfo> list;
    for (const char *address : addresses)
        list.push_back(FakeSocketServ::MakeNetIntf(address, "255.255.255.0"));
    return list;
}

// The group's dotted text after checking the parts every allocation shares.
std::string next(IMulticastAlloc &alloc, const char *cid, std::int32_t interfaceId,
                 const std::string &name)
{
    CIPAddr address;
    if (!alloc.Allocate(address, CID(cid), interfaceId)) {
        ADD_FAILURE() << name << ": Allocate failed";
        return "failed";
    }
    EXPECT_EQ(address.GetPort(), 5568) << name;
    EXPECT_EQ(address.GetInterface(), interfaceId) << name;
    EXPECT_TRUE(address.IsMulticast()) << name << ": " << address.ToText(false, false);
    return address.ToText(false, false);
}

stacktest::RecordingLog::Line failureLine(const std::string &text)
{
    return {0, 3, 4, 1, text};
}

} // namespace

TEST(MulticastAlloc, AllocatesTheSequenceOfCidAndInterface)
{
    const struct
    {
        const char *name;
        const char *cid;
        const char *interface;
        std::uint32_t scope;
        std::uint32_t mask;
        std::vector<std::string> groups;
    } table[] = {
        {"defaults", kCid88, "192.168.1.37", 0, 0, {"239.192.148.136", "239.192.148.137"}},
        {"mask 255.255.0.0",
         kCid88,
         "192.168.1.37",
         0,
         0xFFFF0000,
         {"239.192.37.136", "239.192.37.137"}},
        {"mask 255.0.0.0", kCid88, "192.168.1.37", 0, 0xFF000000, {"239.201.72.136"}},
        {"scope 239.255.0.0", kCid88, "192.168.1.37", 0xEFFF0000, 0, {"239.252.148.136"}},
        {"counter 0", kCid0, "192.168.1.37", 0, 0, {"239.192.148.0"}},
        {"counter wraps", kCidFF, "10.0.0.1", 0, 0, {"239.192.7.255", "239.192.4.0"}},
        {"interface octet 0", kCid88, "192.168.1.0", 0, 0, {"239.192.0.136"}},
    };
    for (const auto &row : table) {
        FakeSocketServ sockets(interfaces({row.interface}));
        stacktest::RecordingLog log;
        AllocPtr alloc = makeAlloc();
        ASSERT_TRUE(alloc->Init(&log, &sockets, row.scope, row.mask)) << row.name;
        std::vector<std::string> groups;
        for (std::size_t i = 0; i < row.groups.size(); ++i)
            groups.push_back(next(*alloc, row.cid, 0, row.name));
        EXPECT_EQ(groups, row.groups) << row.name;
        EXPECT_TRUE(log.Take().empty()) << row.name;
    }
}

TEST(MulticastAlloc, MaskKeepsTenToSixteenBits)
{
    // Narrower than /10 widens to /10, wider than /16 narrows to /16.
    const struct
    {
        const char *name;
        std::uint32_t mask;
        std::string group;
    } table[] = {
        {"mask 255.255.255.0 acts as 255.255.0.0", 0xFFFFFF00, "239.192.37.136"},
        {"mask 128.0.0.0 acts as 255.192.0.0", 0x80000000, "239.201.72.136"},
        {"mask 255.254.0.0 stays", 0xFFFE0000, "239.192.74.136"},
    };
    for (const auto &row : table) {
        FakeSocketServ sockets(interfaces({"192.168.1.37"}));
        AllocPtr alloc = makeAlloc();
        ASSERT_TRUE(alloc->Init(nullptr, &sockets, 0, row.mask)) << row.name;
        EXPECT_EQ(next(*alloc, kCid88, 0, row.name), row.group) << row.name;
    }
}

TEST(MulticastAlloc, SequenceRepeatsAfter1024Groups)
{
    FakeSocketServ sockets(interfaces({"192.168.1.37"}));
    AllocPtr alloc = makeAlloc();
    ASSERT_TRUE(alloc->Init(nullptr, &sockets, 0, 0));
    std::set<std::string> seen;
    const std::string first = next(*alloc, kCid88, 0, "first");
    seen.insert(first);
    for (int i = 1; i < 1024; ++i) {
        CIPAddr address;
        ASSERT_TRUE(alloc->Allocate(address, CID(kCid88), 0)) << i;
        // 239.192.0.0/14 with the octet 37 in bits 10 to 17.
        EXPECT_EQ(address.GetIPv4() & 0xFFFFFC00u, 0xEFC09400u)
            << i << ": " << address.ToText(false, false);
        seen.insert(address.ToText(false, false));
    }
    EXPECT_EQ(seen.size(), 1024u) << "every group of the cycle is different";
    EXPECT_EQ(next(*alloc, kCid88, 0, "1025th"), first);
}

TEST(MulticastAlloc, OneCounterPerCidSharedAcrossInterfaces)
{
    FakeSocketServ sockets(interfaces({"192.168.1.37", "10.0.0.1"}));
    AllocPtr alloc = makeAlloc();
    ASSERT_TRUE(alloc->Init(nullptr, &sockets, 0, 0));
    EXPECT_EQ(next(*alloc, kCid88, 0, "a on 0"), "239.192.148.136");
    EXPECT_EQ(next(*alloc, kCid88, 1, "a on 1"), "239.192.4.137");
    EXPECT_EQ(next(*alloc, kCid0, 0, "b on 0"), "239.192.148.0");
    EXPECT_EQ(next(*alloc, kCid0, 1, "b on 1"), "239.192.4.1");
    EXPECT_EQ(next(*alloc, kCid88, 0, "a on 0 again"), "239.192.148.138");
}

TEST(MulticastAlloc, InitOnceUntilShutdown)
{
    FakeSocketServ first(interfaces({"192.168.1.37"}));
    FakeSocketServ second(interfaces({"10.0.0.1"}));
    stacktest::RecordingLog log;
    AllocPtr alloc = makeAlloc();
    ASSERT_TRUE(alloc->Init(&log, &first, 0, 0));
    EXPECT_EQ(next(*alloc, kCid88, 0, "first"), "239.192.148.136");

    // A second Init keeps the list, the scope and the counters.
    EXPECT_TRUE(alloc->Init(&log, &second, 0xEFFF0000, 0xFF000000));
    EXPECT_EQ(next(*alloc, kCid88, 0, "after second Init"), "239.192.148.137");

    // Shutdown forgets all three; the next Init starts afresh.
    alloc->Shutdown();
    ASSERT_TRUE(alloc->Init(&log, &second, 0, 0));
    EXPECT_EQ(next(*alloc, kCid88, 0, "after Shutdown and Init"), "239.192.4.136");
    EXPECT_TRUE(log.Take().empty());
}

TEST(MulticastAlloc, FailuresAreLoggedAsStackLibraryErrors)
{
    stacktest::RecordingLog log;
    {
        FakeSocketServ none({});
        AllocPtr alloc = makeAlloc();
        EXPECT_FALSE(alloc->Init(&log, &none, 0, 0));
        EXPECT_EQ(log.Take(), std::vector<stacktest::RecordingLog::Line>{
                                  failureLine("0 network interfaces found in MulticastAlloc.")});
        CIPAddr address;
        EXPECT_FALSE(alloc->Allocate(address, CID(kCid88), 0))
            << "not initialised: no interface to find";
    }
    log.Take();

    FakeSocketServ sockets(interfaces({"192.168.1.37", "10.0.0.1"}));
    AllocPtr alloc = makeAlloc();
    ASSERT_TRUE(alloc->Init(&log, &sockets, 0, 0));
    for (const std::int32_t id : {2, -1, 1000}) {
        CIPAddr address;
        EXPECT_FALSE(alloc->Allocate(address, CID(kCid88), id)) << id;
        EXPECT_EQ(log.Take(), std::vector<stacktest::RecordingLog::Line>{failureLine(
                                  "Can't find network interface, id " + std::to_string(id) +
                                  ", in MulticastAlloc.")})
            << id;
    }
    // The failed calls made the CID's counter but did not advance it.
    EXPECT_EQ(next(*alloc, kCid88, 1, "after the failures"), "239.192.4.136");
}

TEST(MulticastAlloc, DeleteEndsAnInitialisedAllocatorAndIgnoresNull)
{
    DeleteMulticastAlloc(nullptr);
    FakeSocketServ sockets(interfaces({"192.168.1.37"}));
    IWinMulticastAlloc *alloc = CreateMulticastAlloc();
    ASSERT_NE(alloc, nullptr);
    ASSERT_TRUE(alloc->Init(nullptr, &sockets, 0, 0));
    CIPAddr address;
    EXPECT_TRUE(alloc->Allocate(address, CID(kCid88), 0));
    DeleteMulticastAlloc(alloc); // ASan reports anything the destructor leaves
}

TEST(MulticastAlloc, ConcurrentCallsNeverHandOutAGroupTwice)
{
    // A 14-bit counter: 4 x 1000 groups of one CID fit without repeating,
    // so a lost update shows as a duplicate.
    FakeSocketServ sockets(interfaces({"192.168.1.37", "10.0.0.1"}));
    AllocPtr alloc = makeAlloc();
    ASSERT_TRUE(alloc->Init(nullptr, &sockets, 0, 0xFF000000));
    constexpr int kThreads = 4;
    constexpr int kEach = 1000;
    std::vector<std::vector<std::uint32_t>> counters(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                CIPAddr address;
                if (alloc->Allocate(address, CID(kCid88), (t + i) % 2))
                    counters[t].push_back(address.GetIPv4() & 0x3FFF);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    std::set<std::uint32_t> distinct;
    for (const auto &list : counters) {
        EXPECT_EQ(list.size(), std::size_t(kEach));
        distinct.insert(list.begin(), list.end());
    }
    EXPECT_EQ(distinct.size(), std::size_t(kThreads * kEach));
}
