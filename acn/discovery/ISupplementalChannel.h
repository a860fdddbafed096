#pragma once

#include <cstdint>

class CDLInterface;

// Receives each accepted attribute list: (SLP handle 0, list, error 0,
// cookie), the same shape as an SLP attribute callback so one function
// serves both. The list is valid only during the call.
using SupplementalListCallback = bool (*)(std::uintptr_t slpHandle, const char *attributes, std::int32_t error,
                                          void *cookie);

// The supplemental announcement channel: SLPv2 attribute replies on a
// multicast group, by which systems find each other's components without an
// SLP agent. One per process; discovery reaches it through this seam.
class ISupplementalChannel
{
public:
    virtual ~ISupplementalChannel();
    // Where the channel reports what it cannot do; may be null.
    virtual void SetLog(CDLInterface *log, std::uint32_t logContext) = 0;
    // interfaces: the one local address as a dotted quad. 0, or -1 when
    // refused (several interfaces, already running, bad arguments) or the
    // socket cannot be made.
    virtual int Start(const char *interfaces, SupplementalListCallback callback, void *cookie) = 0;
    // 0 when the datagram went out, else -1.
    virtual int Send(const char *attributes) = 0;
    // Always 0; harmless when not running.
    virtual int Stop() = 0;
};
