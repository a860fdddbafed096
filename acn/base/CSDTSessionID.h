#pragma once

#include <cstdint>

// Names one SDT session: its leader's component handle, the interface it
// runs on, its protocol's index in SDT's protocol table and the leader's
// session number. Keys SDT's session maps.
class CSDTSessionID
{
public:
    static constexpr std::uint32_t kNoLeader = 0xFFFFFFFF;
    static constexpr std::int32_t kNoInterface = -1;
    static constexpr std::uint32_t kNoProtocol = 0xFFFF;

    // Invalid: no leader, no interface, no protocol, session 0.
    CSDTSessionID();
    CSDTSessionID(std::uint32_t leader, std::int32_t interfaceId, std::uint32_t protocolIndex,
                  std::uint16_t sessionNumber);
    CSDTSessionID(const CSDTSessionID &other);
    virtual ~CSDTSessionID();

    CSDTSessionID &operator=(const CSDTSessionID &other);

    std::uint32_t GetLeader() const { return m_leader; }
    void SetLeader(std::uint32_t leader) { m_leader = leader; }
    std::int32_t GetInterface() const { return m_interface; }
    void SetInterface(std::int32_t interfaceId) { m_interface = interfaceId; }
    std::uint32_t GetProtocolIndex() const { return m_protocolIndex; }
    void SetProtocolIndex(std::uint32_t protocolIndex) { m_protocolIndex = protocolIndex; }
    std::uint16_t GetSessionNumber() const { return m_sessionNumber; }
    void SetSessionNumber(std::uint16_t sessionNumber) { m_sessionNumber = sessionNumber; }

    // Leader, interface and protocol all set; any session number will do.
    bool IsValid() const;

    bool operator==(const CSDTSessionID &other) const;
    bool operator!=(const CSDTSessionID &other) const;
    // Leader, then session number, then interface (signed), then protocol
    // index compared as a signed value, so an unset 0xFFFFFFFF sorts first.
    bool operator<(const CSDTSessionID &other) const;

private:
    std::uint32_t m_leader;
    std::int32_t m_interface;
    std::uint32_t m_protocolIndex;
    std::uint16_t m_sessionNumber;
};
