#pragma once

#include "acn/base/CIPAddr.h"
#include "acn/sdt/CChannelID.h"
#include "acn/sdt/ISDT.h"

#include <array>
#include <cstdint>

class CDLInterface;
class CSDTSession;
class IAsyncSocketServ;
class IDiscovery;

// What a send channel (led by a local component) and a receive channel (a
// remote leader's, joined by local members) share: their key, destination
// and one session slot per protocol index. A channel made unshareable
// carries one session only, until it carries none again.
class CChannel
{
public:
    CChannel(IAsyncSocketServ *sockets, IDiscovery *discovery, CDLInterface *log, std::uint32_t logContext,
             const CChannelID &key, const CIPAddr &destination, bool shareable);
    virtual ~CChannel();
    CChannel(const CChannel &) = delete;
    CChannel &operator=(const CChannel &) = delete;

    virtual void Tick() = 0;
    virtual bool IsSendChannel() const = 0;
    virtual bool UsesSocket(std::uint32_t socket) const = 0;

    const CChannelID &GetKey() const { return m_key; }
    const CIPAddr &GetDestination() const { return m_destination; }
    void SetDestination(const CIPAddr &destination) { m_destination = destination; }
    bool IsShareable() const { return m_shareable; }

    // Sessions in the slots.
    std::uint32_t ProtocolCount() const;
    // False when the channel is unshareable and carries a session, or when
    // share is false and it carries one; else whether the index's slot
    // exists and is empty.
    bool CanAddProtocol(std::uint32_t protocolIndex, bool share) const;
    // CanAddProtocol's test, then the slot is filled and the channel takes
    // share as its shareable flag.
    bool AddProtocol(std::uint32_t protocolIndex, CSDTSession *session, bool share);
    void RemoveProtocol(std::uint32_t protocolIndex);
    // Null for an empty slot or an index of 3 or more.
    CSDTSession *GetSession(std::uint32_t protocolIndex) const;

protected:
    IAsyncSocketServ *m_sockets;
    IDiscovery *m_discovery;
    CDLInterface *m_log;
    std::uint32_t m_logContext;

private:
    CChannelID m_key;
    CIPAddr m_destination;
    std::array<CSDTSession *, sdt::kProtocolIndexCount> m_sessions{};
    bool m_shareable;
};
