#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"
#include "acn/sockets/NetIntfInfo.h"

#include <cstdint>
#include <map>
#include <vector>

class CDLInterface;
class IAsyncSocketServ;

// The allocator's engine, with its locking left to the class that knows
// which lock to use: every public operation runs between Lock and Unlock.
class CMulticastAlloc
{
public:
    static constexpr std::uint16_t kPort = 5568;
    static constexpr std::uint32_t kDefaultScope = 0xEFC00000; // 239.192.0.0
    static constexpr std::uint32_t kDefaultMask = 0xFFFC0000;  // 255.252.0.0

    CMulticastAlloc();
    // Derived classes run Shutdown in their destructor, while Lock and
    // Unlock still work.
    virtual ~CMulticastAlloc();
    CMulticastAlloc(const CMulticastAlloc &) = delete;
    CMulticastAlloc &operator=(const CMulticastAlloc &) = delete;

    virtual bool Init(CDLInterface *log, IAsyncSocketServ *sockets, std::uint32_t scope,
                      std::uint32_t mask);
    virtual void Shutdown();
    virtual bool Allocate(CIPAddr &address, const CID &cid, std::int32_t interfaceId);

protected:
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

    bool IsInitialised() const { return m_initialised; }

private:
    bool InitLocked(CDLInterface *log, IAsyncSocketServ *sockets, std::uint32_t scope,
                    std::uint32_t mask);
    bool AllocateLocked(CIPAddr &address, const CID &cid, std::int32_t interfaceId);
    bool m_initialised = false;
    CDLInterface *m_log = nullptr;
    std::uint32_t m_counterMask = 0;
    std::uint32_t m_base = 0;
    // The last octet of each record's address, already in its bit position.
    std::vector<std::uint32_t> m_interfaceBits;
    std::vector<NetIntfInfo> m_interfaces;
    // Each component's next sequence value.
    std::map<CID, std::uint32_t> m_counters;
};
