#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"

#include <cstdint>

class CDLInterface;
class IAsyncSocketServ;

// Hands out the multicast group each locally led SDT session sends on: per
// component and interface, the next address of a sequence that starts at a
// value taken from the CID and carries the interface's last address octet,
// inside an administratively scoped range, always on port 5568.
class IMulticastAlloc
{
public:
    virtual ~IMulticastAlloc();
    // The next group of cid on the interface: address gets the group, port
    // 5568 and the interface id. False (and logged) for an interface id that
    // was not in the list at Init.
    virtual bool Allocate(CIPAddr &address, const CID &cid, std::int32_t interfaceId) = 0;
};

class IWinMulticastAlloc : public IMulticastAlloc
{
public:
    // Takes a copy of the socket server's interface list. scope and mask are
    // IPv4 values in host order, 0 for the defaults (239.192.0.0 and
    // 255.252.0.0). False (and logged) without any interface; true, changing
    // nothing, when already initialised.
    virtual bool Init(CDLInterface *log, IAsyncSocketServ *sockets, std::uint32_t scope,
                      std::uint32_t mask) = 0;
    // Forgets the counters and the interface list; the next Init starts
    // every component's sequence afresh.
    virtual void Shutdown() = 0;
};

// A new allocator, or null when it cannot be made.
IWinMulticastAlloc *CreateMulticastAlloc();
// Deletes what CreateMulticastAlloc made; null is ignored.
void DeleteMulticastAlloc(IWinMulticastAlloc *alloc);
