#include "bridge/LockRank.h"

#ifndef NDEBUG

#include <QtGlobal>

namespace LockRank {
namespace {

thread_local int t_held[kSessions + 1] = {};

} // namespace

void Acquired(Rank rank)
{
    if (rank == kNone)
        return;
    for (int later = rank + 1; later <= kSessions; ++later)
        Q_ASSERT_X(t_held[later] == 0, "LockRank::Acquired", "bridge lock taken out of order");
    ++t_held[rank];
}

void Released(Rank rank)
{
    if (rank != kNone && t_held[rank] > 0)
        --t_held[rank];
}

} // namespace LockRank

#endif
