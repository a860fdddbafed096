#include "VeskMessage/LinePacer.h"

#include <QDebug>
#include <QStringList>

LinePacer::LinePacer(platform::MonotonicClock &clock) : m_clock(clock) {}

QString LinePacer::summaryText(const QString &kind, int count)
{
    return QStringLiteral("%1 (%2 more such lines in the last second)").arg(kind).arg(count);
}

void LinePacer::debug(const QString &line, const QString &kind)
{
    print(false, line, kind);
}

void LinePacer::warning(const QString &line, const QString &kind)
{
    print(true, line, kind);
}

void LinePacer::emitLine(bool warning, const QString &line)
{
    if (warning)
        qWarning().noquote() << line;
    else
        qDebug().noquote() << line;
}

void LinePacer::print(bool warning, const QString &line, const QString &kind)
{
    const QString key = kind.isEmpty() ? line : kind;
    const auto now = m_clock.now();
    QString summary;
    bool printLine = false;
    {
        QMutexLocker lock(&m_mutex);
        Window &window = m_windows[key];
        if (window.printed == 0 || now - window.start >= kWindow) {
            if (window.held > 0)
                summary = summaryText(key, window.held);
            window = Window{now, 0, 0, warning};
        }
        if (window.printed < kBurst) {
            ++window.printed;
            printLine = true;
        } else {
            ++window.held;
        }
    }
    // Printed outside the lock: a message handler may log in turn.
    if (!summary.isEmpty())
        emitLine(warning, summary);
    if (printLine)
        emitLine(warning, line);
}

void LinePacer::flush()
{
    const auto now = m_clock.now();
    QList<QPair<bool, QString>> summaries;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_windows.begin(); it != m_windows.end();) {
            if (now - it->start < kWindow) {
                ++it;
                continue;
            }
            if (it->held > 0)
                summaries.append({it->warning, summaryText(it.key(), it->held)});
            it = m_windows.erase(it);
        }
    }
    for (const auto &summary : qAsConst(summaries))
        emitLine(summary.first, summary.second);
}
