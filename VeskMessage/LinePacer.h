#pragma once

#include "platform/MonotonicClock.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <chrono>

// Prints the diagnostics that every bad datagram can cause. A flood of such
// datagrams must not turn into a flood of lines: of each kind of line at most
// kBurst are printed per kWindow, the rest are counted and reported in one
// summary line once the window is over. Safe from any thread.
class LinePacer
{
public:
    static constexpr int kBurst = 5;
    static constexpr std::chrono::seconds kWindow{1};

    explicit LinePacer(platform::MonotonicClock &clock = platform::MonotonicClock::system());

    // The summary printed for count lines of kind held back in one window.
    static QString summaryText(const QString &kind, int count);

    // Lines of one kind count as the same line; an empty kind means the line
    // itself is its kind.
    void debug(const QString &line, const QString &kind = QString());
    void warning(const QString &line, const QString &kind = QString());

    // Prints the summaries of windows that are over; a quiet pacer does this
    // from a timer, since no further line may come to end the window.
    void flush();

private:
    struct Window
    {
        platform::MonotonicClock::time_point start;
        int printed = 0;
        int held = 0;
        bool warning = false;
    };

    void print(bool warning, const QString &line, const QString &kind);
    static void emitLine(bool warning, const QString &line);

    platform::MonotonicClock &m_clock;
    QMutex m_mutex;
    QHash<QString, Window> m_windows;
};
