#pragma once

// The one order in which the locks of the stack and the bridge nest on a
// thread, outermost first. A thread may take a lock only while it holds no
// lock ranked after it; a lock of the same rank may be taken again (the
// front classes' locks and the bridge's are recursive). Debug builds assert
// the order at every acquisition, so a test run fails on the first
// inversion instead of deadlocking some day under load; release builds keep
// no record.
//
// Why this order: each layer calls down while it holds its own lock (the
// bridge into the component, the component into the connection manager and
// DMP, DMP into SDT, SDT into discovery and the socket server), and every
// layer allocates from pools and posts to workers. Calls up the stack go the
// other way and so must not take a lock: they post to the upper layer's
// worker (see UpcallScope below).
namespace LockRank {

enum Rank
{
    kNone = 0,

    // The application's property handlers and discovery listeners: each
    // registry calls its handlers with its lock held shared, and a handler
    // may take any lock of the stack or the bridge.
    kPropertyHandlers,
    kDiscoveryListeners,

    // The bridge (Qt side): the device lock serialises its four threads and
    // is taken before the pending commands' lock and the device sessions'.
    kDevices,
    kPending,
    kSessions,
    // The registry server's table: told of receivers under the device lock.
    kRegistry,

    // The local component: Start and Stop, then the event sessions, the
    // reply set and the subscribe bookkeeping (the accepts that wait for a
    // join among them), then its lists.
    kComponentLifecycle,
    // A start or stop of the log sink's worker, then of any worker: the
    // stop discards what is still queued, and a discarded item gives its
    // packet or its JOIN back to SDT and its buffer to the socket server.
    kLogSinkStarts,
    kWorkerControl,
    kComponent,
    kComponentLists,

    // The front classes, each guarding its engine.
    kConnect,
    kConnectCallEnded,
    kDMP,
    kSDT,
    // Discovery registers with SLP while it holds its cache.
    kDiscoveryCache,
    kDiscoverySlp,
    // Discovery's multicast side channel: sends from the tick and logs.
    kSupplemental,
    // SDT allocates a session's group under its own lock; the allocator asks
    // the socket server for the interfaces.
    kMulticastAlloc,
    kSockets,

    // Held for a handful of instructions while posting or pooling.
    kWorkQueue,
    kBlockPool,
    kBlockPoolMagazine,

    // Leaves: each guards a list or a count of its own and takes no other
    // lock while held, so it may be taken under any lock, in a call up the
    // stack too. One rank each, so that a leaf taken under another asserts.
    kTickThreads,
    kStackComponents,
    kFacadeComponents,
    kFacadeDiscovered,
    kDMPHandles,
    kDMPProxyHandles,

    kRankCount
};

// The first rank a callback that climbs the stack may take: it posts (the
// worker's queue), allocates (the pools) and reads a leaf, and nothing else.
constexpr Rank kLastUpcallRank = kWorkQueue;

// The rank's name in an assertion's text.
const char *Name(Rank rank);

#ifdef NDEBUG
inline void Acquired(Rank) {}
inline void Released(Rank) {}
inline void AssertNoneHeld(const char *, Rank = kNone) {}
class UpcallScope
{
public:
    explicit UpcallScope(const char *) {}
};
#else
// Asserts that the calling thread holds no lock ranked after rank (and, in
// an upcall, that rank is a leaf), then counts it as held. Called before a
// blocking acquisition, so an inversion asserts instead of hanging; a try
// that fails gives the count back with Released.
void Acquired(Rank rank);
void Released(Rank rank);
// Asserts that the calling thread holds no lock ranked after above: where
// a layer calls the layer above on its own thread and the callee may take
// its own locks (the locks of the layers above the callee may be held).
void AssertNoneHeld(const char *where, Rank above = kNone);
// Marks a call into the layer above made while a lock of this layer may be
// held. Until it ends, the thread may take only leaf locks: the callee
// posts to its own worker rather than doing the work in place.
class UpcallScope
{
public:
    explicit UpcallScope(const char *where);
    ~UpcallScope();
    UpcallScope(const UpcallScope &) = delete;
    UpcallScope &operator=(const UpcallScope &) = delete;

private:
    const char *m_outer;
};
#endif

// A pointer to an object of the layer above whose every call through ->
// runs inside an UpcallScope, for the notifies a layer calls with its own
// lock held. Release builds keep the pointer alone.
template <typename T>
class UpcallPointer
{
public:
#ifdef NDEBUG
    explicit UpcallPointer(const char *) {}
#else
    explicit UpcallPointer(const char *where) : m_where(where) {}
#endif
    UpcallPointer &operator=(T *target)
    {
        m_target = target;
        return *this;
    }
    explicit operator bool() const { return m_target != nullptr; }
    T *get() const { return m_target; }

#ifdef NDEBUG
    T *operator->() const { return m_target; }
#else
    // Lives until the end of the full expression, so the scope spans the
    // call made through it.
    class Call
    {
    public:
        Call(T *target, const char *where) : m_scope(where), m_target(target) {}
        Call(const Call &) = delete;
        Call &operator=(const Call &) = delete;
        T *operator->() const { return m_target; }

    private:
        UpcallScope m_scope;
        T *m_target;
    };
    Call operator->() const { return Call(m_target, m_where); }
#endif

private:
#ifndef NDEBUG
    const char *m_where;
#endif
    T *m_target = nullptr;
};

// A standard Lockable with a rank: std::lock_guard and std::unique_lock
// work with it as with the lock it wraps. The rank is part of the type, so
// the wrapper is as large as the lock and, in release builds, compiles to
// the lock's own calls.
template <typename Lockable, Rank R>
class Ranked
{
public:
    Ranked() = default;
    Ranked(const Ranked &) = delete;
    Ranked &operator=(const Ranked &) = delete;

    void lock()
    {
        Acquired(R);
        m_lock.lock();
    }
    bool try_lock()
    {
        Acquired(R);
        if (m_lock.try_lock())
            return true;
        Released(R);
        return false;
    }
    void unlock()
    {
        m_lock.unlock();
        Released(R);
    }

    // Shared entries, for a shared Lockable (std::shared_lock takes these).
    void lock_shared()
    {
        Acquired(R);
        m_lock.lock_shared();
    }
    bool try_lock_shared()
    {
        Acquired(R);
        if (m_lock.try_lock_shared())
            return true;
        Released(R);
        return false;
    }
    void unlock_shared()
    {
        m_lock.unlock_shared();
        Released(R);
    }

    // For a wait on a condition variable made for the lock's own type; the
    // caller takes the lock through lock() first, so the order is checked.
    Lockable &Underlying() { return m_lock; }

private:
    Lockable m_lock;
};

} // namespace LockRank
