#include "acn/base/LockRank.h"

namespace LockRank {

const char *Name(Rank rank)
{
    switch (rank) {
    case kNone: return "none";
    case kDevices: return "bridge devices";
    case kPending: return "bridge pending commands";
    case kSessions: return "bridge device sessions";
    case kRegistry: return "registry server";
    case kComponentLifecycle: return "component lifecycle";
    case kComponent: return "component";
    case kComponentLists: return "component lists";
    case kConnect: return "connection manager";
    case kConnectCallEnded: return "connection manager calls";
    case kDMP: return "DMP";
    case kSDT: return "SDT";
    case kDiscoveryCache: return "discovery cache";
    case kDiscoverySlp: return "discovery SLP";
    case kSockets: return "socket server";
    case kWorkQueue: return "worker queue";
    case kBlockPool: return "block pool";
    case kBlockPoolMagazine: return "block pool magazine";
    case kRankCount: break;
    }
    return "?";
}

} // namespace LockRank

#ifndef NDEBUG

#include <cstdio>
#include <cstdlib>

namespace LockRank {
namespace {

thread_local int t_held[kRankCount] = {};
thread_local const char *t_upcall = nullptr;

[[noreturn]] void Fail(const char *what, Rank taken, const char *detail)
{
    std::fprintf(stderr, "LockRank: %s lock %s %s\n", Name(taken), what, detail);
    std::abort();
}

} // namespace

void Acquired(Rank rank)
{
    if (rank == kNone)
        return;
    for (int later = rank + 1; later < kRankCount; ++later) {
        if (t_held[later] != 0) {
            std::fprintf(stderr, "LockRank: %s lock taken out of order, under the %s lock\n", Name(rank),
                         Name(Rank(later)));
            std::abort();
        }
    }
    if (t_upcall && rank < kLastUpcallRank)
        Fail("taken out of order, inside a call up the stack from", rank, t_upcall);
    ++t_held[rank];
}

void Released(Rank rank)
{
    if (rank != kNone && t_held[rank] > 0)
        --t_held[rank];
}

void AssertNoneHeld(const char *where, Rank above)
{
    for (int rank = above + 1; rank < kRankCount; ++rank)
        if (t_held[rank] != 0)
            Fail("held (out of order) on a call up the stack:", Rank(rank), where);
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
