#pragma once

// Something the stack drives from a tick thread: the connection manager's
// retries, SDT's timers, discovery's expiry. Kept apart from those
// libraries' interfaces so the base library that owns the tick threads
// depends on none of them; the facade hands in small adapters.
class ITickable
{
public:
    virtual ~ITickable() = default;
    // Runs one round of time-driven work. Never called concurrently with
    // itself by one CACNThreads; the object guards itself against its other
    // callers.
    virtual void Tick() = 0;
};
