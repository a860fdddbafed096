#include "acn/base/LockRank.h"

namespace LockRank {

const char *Name(Rank rank)
{
    switch (rank) {
    case kNone: return "none";
    case kPropertyHandlers: return "property handlers";
    case kDiscoveryListeners: return "discovery listeners";
    case kDevices: return "bridge devices";
    case kPending: return "bridge pending commands";
    case kSessions: return "bridge device sessions";
    case kRegistry: return "registry server";
    case kComponentLifecycle: return "component lifecycle";
    case kLogSinkStarts: return "log sink starts";
    case kWorkerControl: return "worker control";
    case kComponent: return "component";
    case kComponentLists: return "component lists";
    case kConnect: return "connection manager";
    case kConnectCallEnded: return "connection manager calls";
    case kDMP: return "DMP";
    case kSDT: return "SDT";
    case kDiscoveryCache: return "discovery cache";
    case kDiscoverySlp: return "discovery SLP";
    case kSupplemental: return "supplemental channel";
    case kMulticastAlloc: return "multicast allocator";
    case kSockets: return "socket server";
    case kWorkQueue: return "worker queue";
    case kBlockPool: return "block pool";
    case kBlockPoolMagazine: return "block pool magazine";
    case kTickThreads: return "tick threads";
    case kStackComponents: return "stack components";
    case kFacadeComponents: return "facade components";
    case kFacadeDiscovered: return "facade discovered";
    case kDMPHandles: return "DMP handles";
    case kDMPProxyHandles: return "DMP proxy handles";
    case kRankCount: break;
    }
    return "?";
}

} // namespace LockRank

#ifndef NDEBUG

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace LockRank {
namespace {

// Takes per rank (the same lock or another of its rank again), and a bit
// per rank with takes, so that a check reads one word whatever the depth.
thread_local int t_held[kRankCount] = {};
thread_local std::uint32_t t_heldRanks = 0;
thread_local const char *t_upcall = nullptr;

static_assert(kRankCount <= 32, "one bit per rank in t_heldRanks");

[[noreturn]] void Fail(const char *what, Rank taken, const char *detail)
{
    std::fprintf(stderr, "LockRank: %s lock %s %s\n", Name(taken), what, detail);
    std::abort();
}

// The first held rank after rank, or kNone.
Rank FirstHeldAfter(Rank rank)
{
    const std::uint32_t later = t_heldRanks & ~((std::uint32_t(2) << rank) - 1);
    return later ? Rank(__builtin_ctz(later)) : kNone;
}

} // namespace

void Acquired(Rank rank)
{
    if (rank == kNone)
        return;
    if (const Rank later = FirstHeldAfter(rank); later != kNone) {
        std::fprintf(stderr, "LockRank: %s lock taken out of order, under the %s lock\n", Name(rank), Name(later));
        std::abort();
    }
    if (t_upcall && rank < kLastUpcallRank)
        Fail("taken out of order, inside a call up the stack from", rank, t_upcall);
    if (t_held[rank]++ == 0)
        t_heldRanks |= std::uint32_t(1) << rank;
}

void Released(Rank rank)
{
    if (rank != kNone && t_held[rank] > 0 && --t_held[rank] == 0)
        t_heldRanks &= ~(std::uint32_t(1) << rank);
}

void AssertNoneHeld(const char *where, Rank above)
{
    if (const Rank later = FirstHeldAfter(above); later != kNone)
        Fail("held (out of order) on a call up the stack:", later, where);
}

UpcallScope::UpcallScope(const char *where) : m_outer(t_upcall)
{
    t_upcall = where;
}

UpcallScope::~UpcallScope()
{
    t_upcall = m_outer;
}

} // namespace LockRank

#endif
