#pragma once

#include "acn/dmp/IDMP.h"
#include "acn_dmp/support/FakeDMP.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace bridgetest {

// The DMP as the bridge's building blocks answer through it: records every
// reply, fail and event, from any thread, and reports success.
class RecordingDMP : public FakeDMP
{
public:
    enum Kind { kReply, kGetFail, kEvent };
    struct Call
    {
        Kind kind;
        CSDTSessionID session;
        std::uint32_t handle; // local handle, or the event's destination
        std::uint32_t address;
        std::vector<std::uint8_t> data; // the value, or the reasons
        DMPValueInfo info;
        bool flush;
        bool reliable;
    };

    std::uint32_t GetPropertyReply(const CSDTSessionID &session, std::uint32_t localHandle, const DMPAddress &address,
                                   std::uint32_t size, const std::uint8_t *data, const DMPValueInfo *info, bool flush,
                                   bool reliable) override;
    std::uint32_t GetPropertyFail(const CSDTSessionID &session, std::uint32_t localHandle, const DMPAddress &address,
                                  std::uint32_t count, const std::uint8_t *reasons, bool flush,
                                  bool reliable) override;
    std::uint32_t Event(const CSDTSessionID &session, std::uint32_t destination, const DMPAddress &address,
                        std::uint32_t size, const std::uint8_t *data, const DMPValueInfo *info, bool flush,
                        bool reliable) override;

    std::vector<Call> calls() const;

private:
    void record(Call call);

    mutable std::mutex m_callsMutex;
    std::vector<Call> m_calls;
};

} // namespace bridgetest
