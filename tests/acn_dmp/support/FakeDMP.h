#pragma once

#include "acn/dmp/IDMP.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// An IDMP for proxy tests: hands out handles on registration, records
// releases, fails and translations, and answers every other operation with
// "refused". Thread-safe where a proxy's worker calls it.
class FakeDMP : public IDMP
{
public:
    std::uint32_t IsSessionMember(const CSDTSessionID &, std::uint32_t) override { return 3; }
    bool IsLocalComponentCID(const CID &) override { return false; }
    bool IsLocalComponent(std::uint32_t) override { return false; }
    std::uint32_t RegisterComponent(const CID &, const DCID &, bool, const char *, const char *,
                                    std::uint32_t &handle, const std::uint32_t *, std::int32_t,
                                    IDMPNotify *notify, const char *, const char *, bool) override;
    std::uint32_t UnregisterComponent(std::uint32_t handle, const std::uint32_t *,
                                      std::int32_t) override;
    std::uint32_t Flush(const CSDTSessionID &, std::uint32_t) override { return 1; }
    std::uint32_t SendPDUBlock(const CSDTSessionID &, std::uint32_t, std::uint32_t,
                               const std::uint8_t *, std::uint32_t, bool, bool) override { return 1; }
    void AddLeaderSession(const CSDTSessionID &) override {}
    void AddMemberSession(const CSDTSessionID &, std::uint32_t) override {}
    void AddMember(const CSDTSessionID &, std::uint32_t) override {}
    void RemoveLeaderSession(const CSDTSessionID &) override {}
    void RemoveMemberSession(const CSDTSessionID &, std::uint32_t) override {}
    void RemoveMember(const CSDTSessionID &, std::uint32_t) override {}
    std::uint32_t GetProperty(const CSDTSessionID &, std::uint32_t, const DMPAddress &, bool,
                              bool) override { return 1; }
    std::uint32_t SetProperty(const CSDTSessionID &, std::uint32_t, const DMPAddress &,
                              std::uint32_t, const std::uint8_t *, const DMPValueInfo *, bool,
                              bool) override { return 1; }
    std::uint32_t Subscribe(const CSDTSessionID &, std::uint32_t, const DMPAddress &, bool) override { return 1; }
    std::uint32_t Unsubscribe(const CSDTSessionID &, std::uint32_t, const DMPAddress &, bool) override { return 1; }
    std::uint32_t AllocateMap(std::uint32_t, std::uint32_t, bool) override { return 7; }
    std::uint32_t DeallocateMap(std::uint32_t, std::uint32_t, bool) override { return 7; }
    std::uint32_t MapProperty(std::uint32_t, const DMPAddress &, std::uint32_t, const std::uint8_t *,
                              const DMPValueInfo *, bool, std::uint8_t) override { return 7; }
    std::uint32_t UnMapProperty(std::uint32_t, const DMPAddress &, bool) override { return 7; }
    std::uint32_t GetPropertyReply(const CSDTSessionID &, std::uint32_t, const DMPAddress &,
                                   std::uint32_t, const std::uint8_t *, const DMPValueInfo *, bool,
                                   bool) override { return 1; }
    std::uint32_t GetPropertyFail(const CSDTSessionID &, std::uint32_t, const DMPAddress &,
                                  std::uint32_t, const std::uint8_t *, bool, bool) override { return 1; }
    std::uint32_t SetPropertyFail(const CSDTSessionID &session, std::uint32_t localHandle,
                                  const DMPAddress &address, std::uint32_t count,
                                  const std::uint8_t *reasons, bool flush, bool reliable) override;
    std::uint32_t AcceptSubscription(const CSDTSessionID &, std::uint32_t, const DMPAddress &,
                                     bool) override { return 1; }
    std::uint32_t RejectSubscription(const CSDTSessionID &, std::uint32_t, const DMPAddress &,
                                     std::uint32_t, const std::uint8_t *, bool) override { return 1; }
    std::uint32_t Event(const CSDTSessionID &, std::uint32_t, const DMPAddress &, std::uint32_t,
                        const std::uint8_t *, const DMPValueInfo *, bool, bool) override { return 1; }
    std::uint32_t AllocateMapReply(const CSDTSessionID &, std::uint32_t, std::uint32_t,
                                   const std::uint8_t *, bool) override { return 1; }
    std::uint32_t MapPropertyFail(const CSDTSessionID &, std::uint32_t, const DMPAddress &,
                                  std::uint32_t, const std::uint8_t *, bool) override { return 1; }
    std::int32_t ReleasePacket(ISDTProtocolNotify::IPacketRef *packet) override;
    std::uint8_t *WriteVector(std::uint8_t *position, std::uint8_t value) override;
    std::uint8_t *WriteAddress(std::uint8_t *position, std::uint32_t address, std::uint32_t increment,
                               std::uint32_t count, std::uint32_t size) override;
    std::uint8_t *WriteHeader(std::uint8_t *position, const DMPAddress &address) override;
    std::uint8_t MakeHeader(const DMPAddress &address) override;
    const std::uint8_t *ReadFlagsLength(const std::uint8_t *position, const std::uint8_t *end,
                                        bool &inheritVector, bool &inheritHeader, bool &inheritData,
                                        std::uint32_t &length) override;
    const std::uint8_t *ReadVector(const std::uint8_t *position, const std::uint8_t *end,
                                   std::uint8_t &vector) override;
    const std::uint8_t *ReadHeader(const std::uint8_t *position, const std::uint8_t *end,
                                   std::uint8_t &isVirtual, std::uint8_t &relative,
                                   std::uint8_t &layout, std::uint8_t &sizeCode) override;
    const std::uint8_t *ReadByte(const std::uint8_t *position, const std::uint8_t *end,
                                 std::uint8_t &value) override;
    const std::uint8_t *ReadAddress(const std::uint8_t *position, const std::uint8_t *end,
                                    DMPAddress &address, bool range, std::uint8_t sizeCode) override;
    std::uint32_t ReadData(const std::uint8_t *position, std::uint16_t available, std::uint32_t &size,
                           std::uint8_t *buffer, std::uint32_t dataType) override;
    std::uint32_t TranslateVirtAddr(const CSDTSessionID &, std::uint32_t, std::uint32_t,
                                    const DMPAddress &, std::uint16_t &, std::uint16_t &,
                                    DMPAddress *, std::uint32_t, std::uint16_t *,
                                    std::uint16_t &) override;
    std::uint32_t HandleAllocateMap(const CSDTSessionID &, std::uint32_t, std::uint32_t) override { return 7; }
    std::uint32_t HandleDeallocateMap(const CSDTSessionID &, std::uint32_t) override { return 7; }
    std::uint32_t HandleMapProperty(const CSDTSessionID &, std::uint32_t, std::uint32_t,
                                    const DMPAddress &, std::uint32_t, const std::uint8_t *) override { return 7; }
    std::uint32_t HandleUnMapProperty(const CSDTSessionID &, std::uint32_t, const DMPAddress &) override { return 7; }
    std::uint32_t SetTraceLevel(std::uint32_t) override { return 0; }
    std::uint32_t StartStatistics(std::uint32_t) override { return 0; }
    std::uint32_t StopStatistics() override { return 0; }
    std::uint8_t SetUnreliableSend(std::uint8_t value) override { return value; }
    std::uint8_t GetUnreliableSend() override { return 1; }
    std::uint8_t SetPacketDump(std::uint8_t on) override { return on; }

    // Packets whose last reference came back (SDT would take them now).
    std::int32_t ReturnedToSdt() const { return m_returned.load(); }
    std::int32_t Releases() const { return m_releases.load(); }
    std::vector<std::string> TakeCalls();

    // The next RegisterComponent hands out this handle.
    std::uint32_t nextHandle = 0x80000001;

private:
    void Record(const std::string &call);

    std::atomic<std::int32_t> m_returned{0};
    std::atomic<std::int32_t> m_releases{0};
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};
