#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// The values and records that discovery's interface speaks in: protocol
// ids, handles, address states and the component copies that the queries
// hand out.

namespace discovery {

// Protocol ids travel as 32-bit values though they fit 16 bits.
constexpr std::uint32_t kProtocolInternal = 0; // addresses SDT has seen; never reported to listeners
constexpr std::uint32_t kProtocolDmp = 1;
constexpr std::uint32_t kProtocolTest = 2;
constexpr std::size_t kProtocolCount = 3;
// Every protocol, where an operation says so.
constexpr std::uint32_t kAllProtocols = 65535;

// No interface, or every interface, where an operation says so.
constexpr std::int32_t kNoInterface = -1;

// Bit 31 set: a local component, the low 31 bits index the local table.
// Clear: the value indexes the remote table.
constexpr std::uint32_t kLocalHandleBit = 0x80000000u;
constexpr std::uint32_t kHandleIndexMask = 0x7FFFFFFFu;
// Never a component.
constexpr std::uint32_t kInvalidHandle = 0xFFFFFFFFu;

inline bool IsLocalHandle(std::uint32_t handle) { return (handle & kLocalHandleBit) != 0; }

} // namespace discovery

// How a working tick looks for other components.
enum class DiscoveryMode : std::int32_t {
    FindServices = 0,      // search the SLP agent for "service:acn.esta" services
    RefreshAttributes = 1, // ask every remote component's attributes
    Passive = 2,           // no periodic SLP query (what the stack facade uses)
};

// Manual and Discovered are the active states.
enum class AddressState : std::int32_t {
    Manual = 0,
    Discovered = 1,
    Inactive = 2,
    Expired = 3,
};

inline bool IsActiveState(AddressState state)
{
    return state == AddressState::Manual || state == AddressState::Discovered;
}

// Which table a query looks at.
enum class ComponentKind : std::int32_t {
    Local = 0,
    Remote = 1,
    Both = 2,
};

// Timers of one stored address, all in millisecond-clock values compared as
// signed 32-bit differences, so they survive the clock's wrap.
struct AddressTimers
{
    // Between re-registrations of a local component (0 until the first
    // successful registration, then 30000).
    std::uint32_t reRegisterPeriod = 0;
    std::uint32_t reRegisterDeadline = 0;
    // Working ticks since a remote address was last heard.
    std::uint32_t missedTicks = 0;
    // The address was Discovered (not Manual) when it went inactive, so it
    // comes back in the same active state.
    bool wasDiscovered = false;
    // 900000 once Inactive, 300000 once Expired; 0 for a new address.
    std::uint32_t statePeriod = 0;
    std::uint32_t stateDeadline = 0;
};

// One address of one protocol of a component; a component has at most one
// per interface and protocol. Lists run from newest to oldest.
struct AddressNode
{
    CIPAddr address;
    AddressState state = AddressState::Manual;
    // Absent in the copies that queries hand out.
    std::unique_ptr<AddressTimers> timers;
    std::unique_ptr<AddressNode> next;
};

// A component as the cache stores it and as GetComponents copies it. The
// data records belong to the protocol handlers that made them, so only
// discovery frees them (FreeComponents for copies).
struct ComponentEntry
{
    std::uint32_t handle = discovery::kInvalidHandle;
    CID cid;
    // Entered by AddRemoteComponent; its addresses never expire.
    bool manual = false;
    // Entered with a DMP record asking for no registration: never
    // registered with SLP, re-registered or announced.
    bool notAnnounced = false;
    // Per protocol id; null when the component lacks the protocol.
    std::array<void *, discovery::kProtocolCount> data{};
    std::array<std::unique_ptr<AddressNode>, discovery::kProtocolCount> addresses;
};
