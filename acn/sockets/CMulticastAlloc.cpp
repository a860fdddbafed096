#include "acn/sockets/CMulticastAlloc.h"

#include "acn/base/CDLInterface.h"
#include "acn/base/PduCodec.h"
#include "acn/sockets/IAsyncSocketServ.h"

#include <new>

namespace {

// Every line of the allocator: a failure-level detail of a stack library.
constexpr std::uint32_t kContext = 0;
constexpr std::int32_t kLevel = 3;
constexpr std::uint32_t kType = 1;

// Whatever mask is asked for, the group keeps at least the top 10 bits of
// the scope (the administratively scoped block) and at most the top 16, so
// the counter and the interface octet always have room below it.
constexpr std::uint32_t kMaskCeiling = 0xFFFF0000;
constexpr std::uint32_t kMaskFloor = 0xFFC00000;

} // namespace

CMulticastAlloc::CMulticastAlloc() = default;
CMulticastAlloc::~CMulticastAlloc() = default;

bool CMulticastAlloc::Init(CDLInterface *log, IAsyncSocketServ *sockets, std::uint32_t scope,
                           std::uint32_t mask)
{
    Lock();
    const bool ok = m_initialised || InitLocked(log, sockets, scope, mask);
    Unlock();
    return ok;
}

bool CMulticastAlloc::InitLocked(CDLInterface *log, IAsyncSocketServ *sockets, std::uint32_t scope,
                                 std::uint32_t mask)
{
    m_log = log;
    const std::int32_t count = sockets ? sockets->GetNetIntfCount() : 0;
    if (count < 1) {
        if (m_log)
            m_log->Log(kContext, kLevel, kLogCategoryStack, kType,
                       "%d network interfaces found in MulticastAlloc.", count);
        return false;
    }
    try {
        sockets->CopyNetIntfInfo(m_interfaces);
    } catch (const std::bad_alloc &) {
        m_interfaces.clear();
        if (m_log)
            m_log->Log(kContext, kLevel, kLogCategoryStack, kType,
                       "Can't allocate memory for %d network interface information structures in "
                       "MulticastAlloc.",
                       count);
        return false;
    }
    try {
        m_interfaceBits.assign(m_interfaces.size(), 0);
    } catch (const std::bad_alloc &) {
        m_interfaces.clear();
        if (m_log)
            m_log->Log(kContext, kLevel, kLogCategoryStack, kType,
                       "Can't allocate memory for %d IPv4 variables in MulticastAlloc.", count);
        return false;
    }

    const std::uint32_t effectiveMask = ((mask ? mask : kDefaultMask) & kMaskCeiling) | kMaskFloor;
    m_base = (scope ? scope : kDefaultScope) & effectiveMask;
    // The counter fills the bits below the interface octet, which sits right
    // under the masked part: with the defaults 10 counter bits, the octet in
    // bits 10 to 17.
    const unsigned counterBits = static_cast<unsigned>(__builtin_ctz(effectiveMask)) - 8;
    m_counterMask = (std::uint32_t(1) << counterBits) - 1;
    for (std::size_t i = 0; i < m_interfaces.size(); ++i)
        m_interfaceBits[i] = (m_interfaces[i].address.GetIPv4() & 0xFF) << counterBits;
    m_initialised = true;
    return true;
}

void CMulticastAlloc::Shutdown()
{
    Lock();
    m_counters.clear();
    m_interfaces.clear();
    m_interfaceBits.clear();
    m_initialised = false;
    Unlock();
}

bool CMulticastAlloc::Allocate(CIPAddr &address, const CID &cid, std::int32_t interfaceId)
{
    Lock();
    const bool ok = AllocateLocked(address, cid, interfaceId);
    Unlock();
    return ok;
}

bool CMulticastAlloc::AllocateLocked(CIPAddr &address, const CID &cid, std::int32_t interfaceId)
{
    auto counter = m_counters.find(cid);
    if (counter == m_counters.end()) {
        try {
            // The first and the last four bytes, each most significant first.
            std::uint32_t head = 0;
            std::uint32_t tail = 0;
            ReadU32BE(cid.Bytes(), 4, head);
            ReadU32BE(cid.Bytes() + 12, 4, tail);
            counter = m_counters.emplace(cid, head ^ tail).first;
        } catch (const std::bad_alloc &) {
            if (m_log)
                m_log->Log(kContext, kLevel, kLogCategoryStack, kType,
                           "Can't allocate memory for CID in MulticastAlloc.");
            return false;
        }
    }
    // The counter stays made even when the interface is unknown: the next
    // call on a good interface starts from the same value all the same.
    for (std::size_t i = 0; i < m_interfaces.size(); ++i) {
        if (interfaceId < 0 || m_interfaces[i].id != static_cast<std::uint32_t>(interfaceId))
            continue;
        const std::uint32_t group = (counter->second & m_counterMask) | m_interfaceBits[i] | m_base;
        ++counter->second;
        address = CIPAddr(interfaceId, kPort, group);
        return true;
    }
    if (m_log)
        m_log->Log(kContext, kLevel, kLogCategoryStack, kType,
                   "Can't find network interface, id %d, in MulticastAlloc.", interfaceId);
    return false;
}
