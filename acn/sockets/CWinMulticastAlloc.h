#pragma once

#include "acn/base/CReadWriteLock.h"
#include "acn/sockets/CMulticastAlloc.h"
#include "acn/sockets/IMulticastAlloc.h"

// The allocator as the stack uses it: the engine under the stack's
// reader/writer lock, taken exclusively without a time limit, so calls from
// any thread are serialised.
class CWinMulticastAlloc : public CMulticastAlloc, public IWinMulticastAlloc
{
public:
    CWinMulticastAlloc();
    ~CWinMulticastAlloc() override;

    bool Init(CDLInterface *log, IAsyncSocketServ *sockets, std::uint32_t scope,
              std::uint32_t mask) override;
    void Shutdown() override;
    bool Allocate(CIPAddr &address, const CID &cid, std::int32_t interfaceId) override;

protected:
    void Lock() override;
    void Unlock() override;

private:
    CReadWriteLock m_lock{LockRank::kMulticastAlloc};
};
