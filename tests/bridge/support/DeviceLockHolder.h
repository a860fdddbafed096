#pragma once

#include "bridge/CVeskAcnDevice.h"
#include "common/TestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace bridgetest {

// Holds a bridge's device lock for writing on a thread of its own, as
// another of the bridge's threads would, until destroyed.
class DeviceLockHolder
{
public:
    explicit DeviceLockHolder(CVeskAcnDevice &bridge)
        : m_thread([this, &bridge] {
              m_held = bridge.TryWriteLock("holder", 1000);
              m_tried = true;
              while (m_held && !m_release)
                  std::this_thread::yield();
              if (m_held)
                  bridge.UnlockDevices();
          })
    {
    }
    ~DeviceLockHolder()
    {
        m_release = true;
        m_thread.join();
    }
    DeviceLockHolder(const DeviceLockHolder &) = delete;
    DeviceLockHolder &operator=(const DeviceLockHolder &) = delete;

    // False when the lock could not be taken within a second.
    bool Held()
    {
        return testsupport::waitUntil([this] { return m_tried.load(); }, std::chrono::seconds(5)) && m_held;
    }

private:
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_tried{false};
    std::atomic<bool> m_release{false};
    std::thread m_thread; // last: it starts with the flags in place
};

} // namespace bridgetest
