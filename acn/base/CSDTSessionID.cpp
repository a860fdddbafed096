#include "acn/base/CSDTSessionID.h"

#include <tuple>

CSDTSessionID::CSDTSessionID() : CSDTSessionID(kNoLeader, kNoInterface, kNoProtocol, 0) {}

CSDTSessionID::CSDTSessionID(std::uint32_t leader, std::int32_t interfaceId,
                             std::uint32_t protocolIndex, std::uint16_t sessionNumber)
    : m_leader(leader), m_interface(interfaceId), m_protocolIndex(protocolIndex),
      m_sessionNumber(sessionNumber)
{}

CSDTSessionID::CSDTSessionID(const CSDTSessionID &other) = default;

CSDTSessionID::~CSDTSessionID() = default;

CSDTSessionID &CSDTSessionID::operator=(const CSDTSessionID &other) = default;

bool CSDTSessionID::IsValid() const
{
    return m_leader != kNoLeader && m_interface != kNoInterface && m_protocolIndex != kNoProtocol;
}

bool CSDTSessionID::operator==(const CSDTSessionID &other) const
{
    return m_leader == other.m_leader && m_interface == other.m_interface &&
           m_protocolIndex == other.m_protocolIndex && m_sessionNumber == other.m_sessionNumber;
}

bool CSDTSessionID::operator!=(const CSDTSessionID &other) const
{
    return !(*this == other);
}

bool CSDTSessionID::operator<(const CSDTSessionID &other) const
{
    const auto key = [](const CSDTSessionID &id) {
        return std::make_tuple(id.m_leader, id.m_sessionNumber, id.m_interface,
                               static_cast<std::int32_t>(id.m_protocolIndex));
    };
    return key(*this) < key(other);
}
