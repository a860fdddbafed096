#pragma once

#include "common/PollUntil.h"

#include <atomic>
#include <chrono>

// Holds a worker inside a call until the test opens it, so the test knows
// exactly what the worker is doing while it posts, stops or logs.
class Gate
{
public:
    // Called by the worker; waits (bounded, so a broken test cannot hang)
    // for open().
    void pass()
    {
        m_entered = true;
        testsupport::pollUntil([this] { return m_open.load(); }, std::chrono::seconds(30));
    }

    bool waitEntered() { return testsupport::pollUntil([this] { return m_entered.load(); }); }
    bool entered() const { return m_entered.load(); }
    void open() { m_open = true; }

private:
    std::atomic<bool> m_entered{false};
    std::atomic<bool> m_open{false};
};
