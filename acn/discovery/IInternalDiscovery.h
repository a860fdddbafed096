#pragma once

#include "acn/base/CID.h"
#include "acn/base/CReadWriteLock.h"
#include "acn/discovery/ISlpUserAgent.h"

#include <cstdint>

// How the cache asks its owner for SLP work. ReRegister and QueryAttributes
// only post work for the discovery worker; Deregister runs at once, often
// inside an exclusive cache section.
class ICacheNotify
{
public:
    virtual ~ICacheNotify();
    virtual void ReRegister(std::uint32_t handle) = 0;
    virtual void Deregister(const CID &cid) = 0;
    virtual void QueryAttributes(const CID &cid) = 0;
};

// The front class as the engine sees it: posting of received texts and the
// two locks. The SLP lock may be taken while the cache lock is held, never
// the other way round.
class IInternalDiscovery : public ICacheNotify
{
public:
    virtual void PostServiceUrl(SLPHandle handle, const char *url) = 0;
    virtual void PostAttributeList(SLPHandle handle, const char *attributes) = 0;
    // Guards the component cache: shared for lookups, exclusive for changes.
    virtual CReadWriteLock &CacheLock() = 0;
    // Guards the SLP agent's calls; taken exclusively only.
    virtual CReadWriteLock &SlpLock() = 0;
};
