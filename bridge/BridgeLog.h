#pragma once

#include "common/debug/DebugFlag.h"

#include <QDebug>
#include <QString>

#include <cstdint>

// The bridge's log lines: every one starts with the proxy's prefix, an
// error's with the error prefix, which is what users search the log for.
namespace BridgeLog {

inline const QString kProxy = QStringLiteral(">>>     PROXY: ");
inline const QString kError = QStringLiteral(">>>     PROXY: [ERROR] ");

// Vesk ids and handles, as every bridge line writes them.
inline QString hex(std::uint32_t value)
{
    return QString::number(value, 16);
}

inline void warn(const QString &line)
{
    qWarning().noquote() << line;
}

// Written only while the debug flag is on.
inline void debugLine(const QString &line)
{
    if (vesk::debugEnabled())
        qDebug().noquote() << line;
}

} // namespace BridgeLog
