#pragma once

#include "acn/sdt/ISDT.h"
#include "acn/sdt/SdtRecvChanCreate.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// An ISDT for the connection manager's tests: records every call (as text,
// with its thread), answers from a script, hands out session numbers, and
// tracks the JOIN records it made until they are answered. Thread-safe; no
// gtest, so the fuzz target and the benchmarks use it too.
class RecordingSDT : public ISDT
{
public:
    struct Call
    {
        std::string text;
        std::thread::id thread;
    };

    ~RecordingSDT() override;

    // Off: calls are answered but neither formatted nor kept, so that a
    // benchmark measures the manager rather than this fake.
    std::atomic<bool> recordCalls{true};
    // Scripted answers.
    bool createSessionOk = true;
    bool shareSessionOk = true;
    bool addMemberOk = true;
    bool acceptJoinOk = true;
    bool acceptConnectOk = true;
    bool channelParamsOk = true;
    std::int32_t memberCount = 0;
    std::int32_t joiningMemberCount = 0;
    sdtsessparams channelParams;
    // Members IsMember reports, per session.
    std::set<std::pair<std::uint32_t, CSDTSessionID>> members;
    // When set, CreateSession hands out this number (once) instead of the next.
    std::uint16_t repeatNumber = 0;

    std::vector<Call> TakeCalls();
    std::vector<std::string> TakeTexts();
    // Texts of the calls recorded so far, kept.
    std::vector<std::string> Texts() const;
    ISDTSessionNotify *Notify() const;

    // A JOIN record from remote session, tracked until AcceptJoin or
    // RefuseJoin takes it back.
    sdtrecvchancreate *MakeJoin(const CSDTSessionID &remote,
                                const sdtsessparams &params = sdtsessparams());
    std::size_t OutstandingJoins() const;
    // Records answered more than once (never expected).
    std::size_t DoubleAnswers() const;

    bool SetSessionNotify(ISDTSessionNotify *notify, void *context) override;
    bool SetProtocolNotify(std::uint32_t, ISDTProtocolNotify *) override { return true; }
    bool CreateComponent(const CID &, std::int32_t, std::uint32_t, const void *,
                         std::uint32_t &) override
    {
        return false;
    }
    void DestroyComponent(std::uint32_t, std::int32_t, std::uint32_t, bool) override {}
    void Tick() override {}
    std::int32_t GetSocketCount(bool) override { return 0; }
    void GetSockets(bool, std::vector<std::uint32_t> &out) override { out.clear(); }
    std::int32_t GetMemberCount(const CSDTSessionID &session) override;
    std::int32_t GetJoiningMemberCount(const CSDTSessionID &session) override;
    bool IsMember(std::uint32_t member, const CSDTSessionID &session) override;
    bool QueryChannelMember(std::uint32_t, const CSDTSessionID &) override { return false; }
    std::int32_t GetBackBufferCount(const CSDTSessionID &) override { return 0; }
    std::int32_t GetNakRangeSize(std::uint32_t, const CSDTSessionID &) override { return 0; }
    std::int32_t GetMaxPacketSize(std::uint32_t, const CSDTSessionID &) override
    {
        return sdt::kMaxPacketSize;
    }
    bool SendData(std::uint32_t, const CSDTSessionID &, std::uint32_t, const std::uint8_t *,
                  std::uint16_t, bool, bool, bool) override
    {
        return false;
    }
    bool Flush(std::uint32_t, const CSDTSessionID &) override { return false; }
    bool FlushAndReset(std::uint32_t, const CSDTSessionID &) override { return false; }
    void ReleasePacket(ISDTProtocolNotify::IPacketRef *) override {}
    void SendGetSessions(std::uint32_t, std::int32_t) override {}
    bool CreateSession(std::uint32_t leader, std::int32_t netIntf, std::uint32_t protocolIndex,
                       CSDTSessionID &session, std::uint32_t addressMode,
                       const CSDTSessionID *addressSource, const sdtsessparams &params,
                       std::int32_t backBufferLimit, bool share, std::uint32_t outOfSequenceLimit,
                       std::uint32_t nakRange, bool receiveOwnGroup) override;
    bool ShareSession(std::uint32_t leader, std::uint32_t protocolIndex,
                      const CSDTSessionID &existing, CSDTSessionID &session) override;
    void DestroySession(const CSDTSessionID &session) override;
    bool GetChannelParams(const CSDTSessionID &session, sdtsessparams &params,
                          std::uint32_t member) override;
    bool SetChannelParams(const CSDTSessionID &session, const sdtsessparams &params,
                          std::uint32_t member) override;
    bool AddMember(std::uint32_t member, const CSDTSessionID &session) override;
    void RemoveMember(std::uint32_t member, const CSDTSessionID &session) override;
    void RequestAck(const std::uint32_t *, std::int32_t, const CSDTSessionID &) override {}
    bool AcceptJoin(std::uint32_t member, sdtrecvchancreate *request,
                    std::uint32_t outOfSequenceLimit, std::uint32_t nakRange,
                    const CSDTSessionID &responseSession) override;
    void RefuseJoin(std::uint32_t member, sdtrecvchancreate *request, std::uint8_t code) override;
    bool AcceptConnect(std::uint32_t member, const CSDTSessionID &session) override;
    void RefuseConnect(std::uint32_t member, const CSDTSessionID &session,
                       std::uint8_t reason) override;
    bool GetMemberChannelParams(std::uint32_t, const CSDTSessionID &, sdtsessparams &) override
    {
        return false;
    }
    void Disconnect(std::uint32_t member, const CSDTSessionID &session,
                    std::uint8_t reason) override;
    bool SendOnChannel(std::uint32_t, const CSDTSessionID &, std::uint32_t, const std::uint8_t *,
                       std::uint16_t, bool) override
    {
        return false;
    }
    void ClearBackBuffer(const CSDTSessionID &) override {}
    void StopAcking(std::uint32_t, const CSDTSessionID &) override {}
    void ForwardSocketClosed(std::uint32_t) override {}
    void SetCrossedJoinRefusal(bool, std::uint32_t) override {}
    void SetCrossedJoinDrop(bool) override {}
    void SetForceReciprocalJoin(bool) override {}
    void GetTimingParams(std::uint32_t params[sdt::kTimingParamCount]) override
    {
        for (std::size_t i = 0; i < sdt::kTimingParamCount; ++i)
            params[i] = sdt::kDefaultTimingParams[i];
    }
    void SetTimingParams(const std::uint32_t[sdt::kTimingParamCount]) override {}

private:
    // Builds the text only when calls are recorded.
    template <typename MakeText> void Record(MakeText makeText);
    // Takes a record back; false when it was not ours or already answered.
    bool Answer(sdtrecvchancreate *request);

    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::vector<std::string> m_texts;
    ISDTSessionNotify *m_notify = nullptr;
    std::uint16_t m_nextNumber = 1;
    std::set<sdtrecvchancreate *> m_joins;
    std::size_t m_doubleAnswers = 0;
};

// "leader/interface/protocol/number", as the recorded calls print sessions.
std::string SessionText(const CSDTSessionID &session);
