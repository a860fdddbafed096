#pragma once

// The order in which the bridge's locks nest on one thread: the device lock,
// then the pending commands' lock, then the device sessions' lock. Four
// threads take them; one of them taking them the other way round can stall
// the others until their tries run out. Debug builds assert the order at
// every acquisition; release builds keep no record.
namespace LockRank {

enum Rank
{
    kNone = 0,
    kDevices = 1,
    kPending = 2,
    kSessions = 3,
};

#ifdef NDEBUG
inline void Acquired(Rank) {}
inline void Released(Rank) {}
#else
// Asserts that the calling thread holds no lock ranked after rank (taking
// one of the same rank again is allowed: the locks are recursive), then
// counts it as held.
void Acquired(Rank rank);
void Released(Rank rank);
#endif

} // namespace LockRank
