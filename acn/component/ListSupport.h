#pragma once

#include "acn/base/CReadWriteLock.h"

#include <cstdint>

// What the component's subscription and session lists share: the context and
// category of their log lines, the wildcard address, and scoped holds on their locks.
namespace listsupport {

constexpr std::uint32_t kLogContext = 0;
constexpr std::uint32_t kLogCategory = 16;
// An entry keyed address | kWildcardLowBits stands for every address with
// that top nibble.
constexpr std::uint32_t kWildcardLowBits = 0x0FFFFFFF;

// Exclusive hold without a time-out; WriteLock cannot fail then.
class ExclusiveHold
{
public:
    explicit ExclusiveHold(CReadWriteLock &lock) : m_lock(lock) { m_lock.WriteLock(-1); }
    ~ExclusiveHold() { m_lock.WriteUnlock(); }
    ExclusiveHold(const ExclusiveHold &) = delete;
    ExclusiveHold &operator=(const ExclusiveHold &) = delete;

private:
    CReadWriteLock &m_lock;
};

// Shared hold. The lock refuses readers beyond its limit; a list then
// answers as if it held nothing rather than read unguarded.
class SharedHold
{
public:
    explicit SharedHold(CReadWriteLock &lock) : m_lock(lock), m_held(lock.ReadLock()) {}
    ~SharedHold()
    {
        if (m_held)
            m_lock.ReadUnlock();
    }
    SharedHold(const SharedHold &) = delete;
    SharedHold &operator=(const SharedHold &) = delete;

    bool held() const { return m_held; }

private:
    CReadWriteLock &m_lock;
    const bool m_held;
};

} // namespace listsupport
