#include "bridge/support/RecordingDMP.h"

namespace bridgetest {

namespace {

std::vector<std::uint8_t> bytes(const std::uint8_t *data, std::uint32_t size)
{
    return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

} // namespace

std::uint32_t RecordingDMP::GetPropertyReply(const CSDTSessionID &session, std::uint32_t localHandle,
                                             const DMPAddress &address, std::uint32_t size, const std::uint8_t *data,
                                             const DMPValueInfo *info, bool flush, bool reliable)
{
    record({kReply, session, localHandle, address.address, bytes(data, size), info ? *info : DMPValueInfo{0, 0, 0},
            flush, reliable});
    return kDMPResultOk;
}

std::uint32_t RecordingDMP::GetPropertyFail(const CSDTSessionID &session, std::uint32_t localHandle,
                                            const DMPAddress &address, std::uint32_t count,
                                            const std::uint8_t *reasons, bool flush, bool reliable)
{
    record({kGetFail, session, localHandle, address.address, bytes(reasons, count), DMPValueInfo{0, 0, 0}, flush,
            reliable});
    return kDMPResultOk;
}

std::uint32_t RecordingDMP::Event(const CSDTSessionID &session, std::uint32_t destination, const DMPAddress &address,
                                  std::uint32_t size, const std::uint8_t *data, const DMPValueInfo *info, bool flush,
                                  bool reliable)
{
    record({kEvent, session, destination, address.address, bytes(data, size), info ? *info : DMPValueInfo{0, 0, 0},
            flush, reliable});
    return kDMPResultOk;
}

std::vector<RecordingDMP::Call> RecordingDMP::calls() const
{
    std::lock_guard<std::mutex> lock(m_callsMutex);
    return m_calls;
}

void RecordingDMP::record(Call call)
{
    std::lock_guard<std::mutex> lock(m_callsMutex);
    m_calls.push_back(std::move(call));
}

} // namespace bridgetest
