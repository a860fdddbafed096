#include "acn/sockets/CWinMulticastAlloc.h"

#include <new>

CWinMulticastAlloc::CWinMulticastAlloc() = default;

CWinMulticastAlloc::~CWinMulticastAlloc()
{
    // Here and not in the engine's destructor: Lock and Unlock are gone by then.
    if (IsInitialised())
        CMulticastAlloc::Shutdown();
}

bool CWinMulticastAlloc::Init(CDLInterface *log, IAsyncSocketServ *sockets, std::uint32_t scope,
                              std::uint32_t mask)
{
    return CMulticastAlloc::Init(log, sockets, scope, mask);
}

void CWinMulticastAlloc::Shutdown()
{
    CMulticastAlloc::Shutdown();
}

bool CWinMulticastAlloc::Allocate(CIPAddr &address, const CID &cid, std::int32_t interfaceId)
{
    return CMulticastAlloc::Allocate(address, cid, interfaceId);
}

void CWinMulticastAlloc::Lock()
{
    m_lock.WriteLock(-1);
}

void CWinMulticastAlloc::Unlock()
{
    m_lock.WriteUnlock();
}

IWinMulticastAlloc *CreateMulticastAlloc()
{
    return new (std::nothrow) CWinMulticastAlloc;
}

void DeleteMulticastAlloc(IWinMulticastAlloc *alloc)
{
    delete alloc;
}
