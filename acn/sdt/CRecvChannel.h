#pragma once

#include "acn/sdt/CChannel.h"
#include "acn/sdt/ISDT.h"
#include "acn/sdt/SdtSessParams.h"

#include <cstdint>
#include <map>
#include <vector>

class IRecvChannelNotify;

// A remote leader's channel as the local members that joined it see it:
// checks the wrappers' numbers, dispatches the wrapped SDT PDUs of
// membership and turns client blocks into delivery entries. Each local
// member answers on its reciprocal channel, found by key through the engine.
class CRecvChannel : public CChannel
{
public:
    CRecvChannel(IRecvChannelNotify *notify, IAsyncSocketServ *sockets, IDiscovery *discovery, CDLInterface *log,
                 std::uint32_t logContext, const CChannelID &key, const CIPAddr &destination, const CIPAddr &source,
                 std::uint32_t socket, std::uint32_t outOfSequenceLimit, std::uint32_t nakRange);
    ~CRecvChannel() override;

    void Tick() override;
    bool IsSendChannel() const override { return false; }
    bool UsesSocket(std::uint32_t socket) const override { return socket == m_socket; }

    bool AddMember(std::uint32_t member, std::uint16_t memberId, std::uint32_t totalSeq, std::uint32_t reliableSeq,
                   const sdtsessparams &params);
    void RemoveMember(std::uint32_t member, bool sendLeaving, std::uint8_t reason);
    std::size_t MemberCount() const { return m_members.size(); }
    std::vector<std::uint32_t> Members() const;
    bool SetReciprocal(std::uint32_t member, const CChannelID &reciprocal);
    CChannelID GetReciprocal(std::uint32_t member) const;
    std::uint16_t GetMemberId(std::uint32_t member) const;
    std::uint32_t GetSocket() const { return m_socket; }
    // What the channel sends from once its own socket is gone.
    void ReplaceSocket(std::uint32_t socket) { m_socket = socket; }
    // Its socket failed: every local member is told to leave.
    void SocketFailed();
    const CIPAddr &GetSource() const { return m_source; }
    std::uint32_t GetLastReliable() const { return m_lastReliable; }

    bool SendJoinAccept(std::uint32_t member);
    bool SendAck(std::uint32_t member, bool requireJoined, bool flush);

    // One received wrapper; entries for the client protocols are appended.
    void ProcessWrapper(std::vector<SDTDeliveryEntry> &entries, const std::uint8_t *buffer, const std::uint8_t *body,
                        std::size_t length, bool reliable, std::uint32_t totalSeq, std::uint32_t reliableSeq,
                        std::uint32_t oldest, std::uint16_t firstMak, std::uint16_t lastMak,
                        std::uint16_t threshold, bool replay = false);
    // The next held wrapper once its predecessors arrived, processed into
    // entries; buffer is then the caller's (an engine pool buffer).
    bool TakeNextHeld(std::vector<SDTDeliveryEntry> &entries, std::uint8_t *&buffer, std::uint32_t &length);
    // Another member's NAK for this channel, heard on the group.
    void NakSeen(std::uint16_t memberId, std::uint32_t first, std::uint32_t last);
    bool IsRepairing() const { return m_missing; }
    // Expiry in whole seconds of the member's interval; false without record.
    bool GetMemberChannelParams(std::uint32_t member, sdtsessparams &params) const;
    // MAK requests no longer make the member ACK.
    void StopAcking(std::uint32_t member);
    std::size_t HeldCount() const { return m_held.size(); }
    // Missing range size, 0 when none.
    std::uint32_t GetNakRangeSize() const { return m_missing ? m_missingLast - m_missingFirst + 1 : 0; }

private:
    struct Member
    {
        std::uint16_t memberId = 0;
        bool ackEnable = true;
        CChannelID reciprocal;
        bool joined = false;
        std::uint32_t expiryMs = 0;
        std::uint32_t expiryDeadline = 0;
        sdtsessparams params;
    };

    Member *Find(std::uint32_t member);
    const Member *Find(std::uint32_t member) const;
    bool SendLeaderReply(std::uint32_t member, std::uint8_t vector, std::uint8_t code);
    void HandleBlock(std::vector<SDTDeliveryEntry> &entries, const std::uint8_t *buffer, std::uint32_t member,
                     const std::uint8_t *header, std::uint16_t association, std::uint32_t protocol,
                     const std::uint8_t *data, std::size_t size, bool reliable);
    void Hold(std::uint32_t totalSeq, std::uint32_t reliableSeq, const std::uint8_t *body, std::size_t length);
    void StartNakHoldoff(std::uint32_t reliableSeq);
    void LoseSequence(std::uint32_t cause);
    void SendNak();
    void HandleWrapped(std::uint32_t member, std::uint16_t association, const std::uint8_t *data,
                       std::size_t size);

    IRecvChannelNotify *m_notify;
    CIPAddr m_source;
    std::uint32_t m_socket;
    bool m_initialised = false;
    bool m_established = false;
    std::uint32_t m_lastReliable = 0;
    std::uint32_t m_lastAcked = 0;
    std::uint32_t m_lastTotal = 0;
    std::uint32_t m_oldest = 0;
    std::uint32_t m_outOfSequenceLimit;
    std::uint32_t m_nakRange;
    std::map<std::uint32_t, Member> m_members;
    std::map<std::uint16_t, std::uint32_t> m_ids;

    struct Held
    {
        std::uint32_t totalSeq;
        std::uint8_t *buffer;
        std::uint32_t length;
    };
    // Keyed by reliable number in serial order from the last accepted.
    std::map<std::uint32_t, Held> m_held;
    bool m_missing = false;
    std::uint32_t m_missingFirst = 0;
    std::uint32_t m_missingLast = 0;
    bool m_suppressed = false;
    std::uint32_t m_suppressedFirst = 0;
    std::uint32_t m_suppressedLast = 0;
    std::uint32_t m_nakIntervalMs = 0;
    std::uint32_t m_nakDeadline = 0;
    std::uint32_t m_nakCount = 0;
};
