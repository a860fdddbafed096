#pragma once

#include "acn/dmp/CDMPCodecBase.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace connecttest {

// An IDMP for the connection manager's tests: records the session and
// member calls (as text, with their thread) and answers everything else
// with "refused". Thread-safe; no gtest. In a namespace: the bridge's tests
// have a recording DMP of another shape under the same name.
class RecordingDMP : public CDMPCodecBase
{
public:
    struct Call
    {
        std::string text;
        std::thread::id thread;
    };

    // Off: calls are answered but neither formatted nor kept, so that a
    // benchmark measures the manager rather than this fake.
    std::atomic<bool> recordCalls{true};

    std::vector<Call> TakeCalls();
    std::vector<std::string> TakeTexts();

    std::uint32_t IsSessionMember(const CSDTSessionID &, std::uint32_t) override { return 3; }
    bool IsLocalComponentCID(const CID &) override { return false; }
    bool IsLocalComponent(std::uint32_t) override { return false; }
    std::uint32_t RegisterComponent(const CID &, const DCID &, bool, const char *, const char *,
                                    std::uint32_t &, const std::uint32_t *, std::int32_t,
                                    IDMPNotify *, const char *, const char *, bool) override
    {
        return 1;
    }
    std::uint32_t UnregisterComponent(std::uint32_t, const std::uint32_t *, std::int32_t) override
    {
        return 1;
    }
    std::uint32_t Flush(const CSDTSessionID &, std::uint32_t) override { return 1; }
    std::uint32_t SendPDUBlock(const CSDTSessionID &, std::uint32_t, std::uint32_t,
                               const std::uint8_t *, std::uint32_t, bool, bool) override
    {
        return 1;
    }
    void AddLeaderSession(const CSDTSessionID &session) override;
    void AddMemberSession(const CSDTSessionID &session, std::uint32_t member) override;
    void AddMember(const CSDTSessionID &session, std::uint32_t member) override;
    void RemoveLeaderSession(const CSDTSessionID &session) override;
    void RemoveMemberSession(const CSDTSessionID &session, std::uint32_t member) override;
    void RemoveMember(const CSDTSessionID &session, std::uint32_t member) override;
    std::uint32_t GetProperty(const CSDTSessionID &, std::uint32_t, const DMPAddress &, bool,
                              bool) override
    {
        return 1;
    }
    std::uint32_t SetProperty(const CSDTSessionID &, std::uint32_t, const DMPAddress &,
                              std::uint32_t, const std::uint8_t *, const DMPValueInfo *, bool,
                              bool) override
    {
        return 1;
    }
    std::uint32_t Subscribe(const CSDTSessionID &, std::uint32_t, const DMPAddress &, bool) override
    {
        return 1;
    }
    std::uint32_t Unsubscribe(const CSDTSessionID &, std::uint32_t, const DMPAddress &,
                              bool) override
    {
        return 1;
    }
    std::uint32_t AllocateMap(std::uint32_t, std::uint32_t, bool) override { return 7; }
    std::uint32_t DeallocateMap(std::uint32_t, std::uint32_t, bool) override { return 7; }
    std::uint32_t MapProperty(std::uint32_t, const DMPAddress &, std::uint32_t,
                              const std::uint8_t *, const DMPValueInfo *, bool,
                              std::uint8_t) override
    {
        return 7;
    }
    std::uint32_t UnMapProperty(std::uint32_t, const DMPAddress &, bool) override { return 7; }
    std::uint32_t GetPropertyReply(const CSDTSessionID &, std::uint32_t, const DMPAddress &,
                                   std::uint32_t, const std::uint8_t *, const DMPValueInfo *, bool,
                                   bool) override
    {
        return 1;
    }
    std::uint32_t GetPropertyFail(const CSDTSessionID &, std::uint32_t, const DMPAddress &,
                                  std::uint32_t, const std::uint8_t *, bool, bool) override
    {
        return 1;
    }
    std::uint32_t SetPropertyFail(const CSDTSessionID &, std::uint32_t, const DMPAddress &,
                                  std::uint32_t, const std::uint8_t *, bool, bool) override
    {
        return 1;
    }
    std::uint32_t AcceptSubscription(const CSDTSessionID &, std::uint32_t, const DMPAddress &,
                                     bool) override
    {
        return 1;
    }
    std::uint32_t RejectSubscription(const CSDTSessionID &, std::uint32_t, const DMPAddress &,
                                     std::uint32_t, const std::uint8_t *, bool) override
    {
        return 1;
    }
    std::uint32_t Event(const CSDTSessionID &, std::uint32_t, const DMPAddress &, std::uint32_t,
                        const std::uint8_t *, const DMPValueInfo *, bool, bool) override
    {
        return 1;
    }
    std::uint32_t AllocateMapReply(const CSDTSessionID &, std::uint32_t, std::uint32_t,
                                   const std::uint8_t *, bool) override
    {
        return 1;
    }
    std::uint32_t MapPropertyFail(const CSDTSessionID &, std::uint32_t, const DMPAddress &,
                                  std::uint32_t, const std::uint8_t *, bool) override
    {
        return 1;
    }
    std::int32_t ReleasePacket(ISDTProtocolNotify::IPacketRef *) override { return 0; }
    std::uint32_t TranslateVirtAddr(const CSDTSessionID &, std::uint32_t, std::uint32_t,
                                    const DMPAddress &, std::uint16_t &, std::uint16_t &,
                                    DMPAddress *, std::uint32_t, std::uint16_t *,
                                    std::uint16_t &) override
    {
        return 7;
    }
    std::uint32_t HandleAllocateMap(const CSDTSessionID &, std::uint32_t, std::uint32_t) override
    {
        return 7;
    }
    std::uint32_t HandleDeallocateMap(const CSDTSessionID &, std::uint32_t) override { return 7; }
    std::uint32_t HandleMapProperty(const CSDTSessionID &, std::uint32_t, std::uint32_t,
                                    const DMPAddress &, std::uint32_t,
                                    const std::uint8_t *) override
    {
        return 7;
    }
    std::uint32_t HandleUnMapProperty(const CSDTSessionID &, std::uint32_t,
                                      const DMPAddress &) override
    {
        return 7;
    }
    std::uint32_t SetTraceLevel(std::uint32_t) override { return 0; }
    std::uint32_t StartStatistics(std::uint32_t) override { return 0; }
    std::uint32_t StopStatistics() override { return 0; }
    std::uint8_t SetUnreliableSend(std::uint8_t value) override { return value; }
    std::uint8_t GetUnreliableSend() override { return 1; }
    std::uint8_t SetPacketDump(std::uint8_t on) override { return on; }

private:
    // Builds the text only when calls are recorded.
    template <typename MakeText> void Record(MakeText makeText);

    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

} // namespace connecttest
