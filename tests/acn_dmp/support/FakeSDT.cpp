#include "tests/acn_dmp/support/FakeSDT.h"

#include "acn/discovery/DiscoveryRecords.h"

#include <cstdio>

void FakeSDT::RefuseCall(std::size_t n)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_refuse = m_refusable + n;
}

bool FakeSDT::Answer()
{
    // Called with the mutex held.
    return ++m_refusable != m_refuse;
}

void FakeSDT::Record(const std::string &call)
{
    m_calls.push_back(call);
}

std::vector<std::string> FakeSDT::TakeCalls()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<std::string> calls;
    calls.swap(m_calls);
    return calls;
}

std::vector<FakeSDT::Send> FakeSDT::TakeSends()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<Send> sends;
    sends.swap(m_sends);
    return sends;
}

ISDTProtocolNotify *FakeSDT::ProtocolNotify(std::uint32_t index)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return index < sdt::kProtocolIndexCount ? m_notifies[index] : nullptr;
}

bool FakeSDT::SetProtocolNotify(std::uint32_t protocolIndex, ISDTProtocolNotify *notify)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    Record("SetProtocolNotify(" + std::to_string(protocolIndex) + (notify ? ", notify)" : ", null)"));
    if (protocolIndex >= sdt::kProtocolIndexCount)
        return false;
    m_notifies[protocolIndex] = notify;
    return true;
}

bool FakeSDT::CreateComponent(const CID &cid, std::int32_t netIntf, std::uint32_t protocolIndex,
                              const void *discoveryRecord, std::uint32_t &handle)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto *record = static_cast<const DMPDiscoveryRecord *>(discoveryRecord);
    char text[160];
    std::snprintf(text, sizeof text, "CreateComponent(%d, %u, fctn %zu, noRegistration %d)", netIntf,
                  protocolIndex, record ? std::string(record->fctn).size() : 0,
                  record ? record->noRegistration : -1);
    Record(text);
    if (!Answer())
        return false;
    if (handle != 0xFFFFFFFF)
        return true;
    if (!discovery) {
        handle = nextHandle++;
        return true;
    }
    std::uint32_t known = 0;
    if (discovery->FindHandleByCID(cid, known)) {
        handle = known;
        return true;
    }
    return discovery->AddLocalComponent(cid, CIPAddr(), protocolIndex, discoveryRecord, handle);
}

void FakeSDT::DestroyComponent(std::uint32_t handle, std::int32_t netIntf,
                               std::uint32_t protocolIndex, bool notify)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    char text[96];
    std::snprintf(text, sizeof text, "DestroyComponent(0x%x, %d, %u, %d)", handle, netIntf,
                  protocolIndex, notify);
    Record(text);
}

bool FakeSDT::SendData(std::uint32_t sender, const CSDTSessionID &session,
                       std::uint32_t destination, const std::uint8_t *data, std::uint16_t length,
                       bool reliable, bool flushNow, bool queueCopy)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_sends.push_back({sender, session, destination,
                       std::vector<std::uint8_t>(data, data + length), reliable, flushNow,
                       queueCopy});
    Record("SendData");
    return Answer();
}

sdt::SendResult FakeSDT::TrySendData(std::uint32_t sender, const CSDTSessionID &session,
                                     std::uint32_t destination, const std::uint8_t *data, std::uint16_t length,
                                     bool reliable, bool flushNow, bool queueCopy)
{
    if (full)
        return sdt::SendResult::kNoRoom;
    return SendData(sender, session, destination, data, length, reliable, flushNow, queueCopy)
               ? sdt::SendResult::kTaken
               : sdt::SendResult::kRefused;
}

bool FakeSDT::Flush(std::uint32_t sender, const CSDTSessionID &)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    char text[48];
    std::snprintf(text, sizeof text, "Flush(0x%x)", sender);
    Record(text);
    return Answer();
}

void FakeSDT::ReleasePacket(ISDTProtocolNotify::IPacketRef *packet)
{
    if (packet)
        ++m_released;
}
