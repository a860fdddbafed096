#pragma once

#include "common/SkipOrFail.h"
#include "common/debug/DebugFlag.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace testsupport {

// Bytes from a hex text such as "00 00 00 77 4b b8"; blanks are ignored.
QByteArray hex(const char *text);
// Lower-case hex with a blank between bytes, for readable failure messages.
std::string toHex(const QByteArray &bytes);

// Polls cond (processing Qt events in between) until it holds or timeout
// passes. Returns the last value of cond.
bool waitUntil(const std::function<bool()> &cond,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A QCoreApplication for tests that need events or timers.
void ensureCoreApplication();

// Sets the process-wide debug switch for one test and puts the old value
// back, so that no later test inherits it.
class DebugFlagGuard
{
public:
    explicit DebugFlagGuard(bool on) : m_saved(vesk::debugEnabled()) { vesk::setDebugEnabled(on); }
    ~DebugFlagGuard() { vesk::setDebugEnabled(m_saved); }
    DebugFlagGuard(const DebugFlagGuard &) = delete;
    DebugFlagGuard &operator=(const DebugFlagGuard &) = delete;

private:
    bool m_saved;
};

} // namespace testsupport
