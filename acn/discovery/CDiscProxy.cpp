#include "acn/discovery/CDiscProxy.h"

#include "acn/discovery/DiscoveryTypes.h"

#include <new>

CDiscProxy *CDiscProxy::Create(IDiscoveryNotify *client, std::int32_t priority)
{
    auto *proxy = new (std::nothrow) CDiscProxy(client, priority);
    if (proxy && !proxy->IsRunning()) {
        delete proxy;
        return nullptr;
    }
    return proxy;
}

CDiscProxy::CDiscProxy(IDiscoveryNotify *client, std::int32_t priority) : m_client(client)
{
    m_pool.Init(sizeof(Message));
    SetWorkerName("acn-discproxy");
    if (client)
        CObjectSync::Start(false, false, priority, -1);
}

CDiscProxy::~CDiscProxy()
{
    CObjectSync::Shutdown();
    m_pool.FreeAll();
}

void CDiscProxy::Copy(Message::Kind kind, std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle,
                      const CID *cid, const CIPAddr *address, const void *data, bool wasDiscovered)
{
    void *block = m_pool.Alloc();
    if (!block)
        return;
    auto *message = new (block) Message;
    message->kind = kind;
    message->cookie = cookie;
    message->protocol = protocol;
    message->handle = handle;
    if (cid)
        message->cid = *cid;
    if (address)
        message->address = *address;
    message->wasDiscovered = wasDiscovered;
    if (data && protocol == discovery::kProtocolDmp) {
        message->dmp = *static_cast<const DMPDiscoveryRecord *>(data);
        message->dmp.noRegistration = false;
    } else if (data && protocol == discovery::kProtocolTest) {
        message->test = *static_cast<const TestDiscoveryRecord *>(data);
    }
    if (!CObjectSync::Post(message))
        Release(message);
}

void CDiscProxy::Release(Message *message)
{
    message->~Message();
    m_pool.Free(message);
}

void CDiscProxy::ProcessItem(void *item)
{
    auto *message = static_cast<Message *>(item);
    const void *record = nullptr;
    if (message->protocol == discovery::kProtocolDmp)
        record = &message->dmp;
    else if (message->protocol == discovery::kProtocolTest)
        record = &message->test;
    const CID *cid = &message->cid;
    const CIPAddr *address = &message->address;
    switch (message->kind) {
    case Message::Kind::Added:
        m_client->Added(message->cookie, message->protocol, message->handle, cid, address, record);
        break;
    case Message::Kind::Discovered:
        m_client->Discovered(message->cookie, message->protocol, message->handle, cid, address, record);
        break;
    case Message::Kind::Inactive:
        m_client->Inactive(message->cookie, message->protocol, message->handle, cid, address, record,
                           message->wasDiscovered);
        break;
    case Message::Kind::Expired:
        m_client->Expired(message->cookie, message->protocol, message->handle, cid, address, record,
                          message->wasDiscovered);
        break;
    case Message::Kind::Removed:
        m_client->Removed(message->cookie, message->protocol, message->handle, cid, address, record,
                          message->wasDiscovered);
        break;
    }
    Release(message);
}

void CDiscProxy::DiscardItem(void *item)
{
    Release(static_cast<Message *>(item));
}

void CDiscProxy::Added(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                       const CIPAddr *address, const void *data)
{
    Copy(Message::Kind::Added, cookie, protocol, handle, cid, address, data, false);
}

void CDiscProxy::Discovered(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                            const CIPAddr *address, const void *data)
{
    Copy(Message::Kind::Discovered, cookie, protocol, handle, cid, address, data, false);
}

void CDiscProxy::Inactive(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                          const CIPAddr *address, const void *data, bool wasDiscovered)
{
    Copy(Message::Kind::Inactive, cookie, protocol, handle, cid, address, data, wasDiscovered);
}

void CDiscProxy::Expired(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                         const CIPAddr *address, const void *data, bool wasDiscovered)
{
    Copy(Message::Kind::Expired, cookie, protocol, handle, cid, address, data, wasDiscovered);
}

void CDiscProxy::Removed(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                         const CIPAddr *address, const void *data, bool wasDiscovered)
{
    Copy(Message::Kind::Removed, cookie, protocol, handle, cid, address, data, wasDiscovered);
}
