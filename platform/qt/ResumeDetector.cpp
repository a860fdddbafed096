#include "platform/qt/ResumeDetector.h"

#include <ctime>

ResumeDetector::ResumeDetector(GapClock gap, QObject *parent)
    : QObject(parent), m_gap(gap ? std::move(gap) : GapClock(&ResumeDetector::systemGapMs))
{
    m_timer.setInterval(kPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, &ResumeDetector::check);
}

qint64 ResumeDetector::systemGapMs()
{
    timespec boot{};
    timespec monotonic{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const qint64 seconds = qint64(boot.tv_sec) - qint64(monotonic.tv_sec);
    const qint64 nanoseconds = qint64(boot.tv_nsec) - qint64(monotonic.tv_nsec);
    return seconds * 1000 + nanoseconds / 1000000;
}

void ResumeDetector::start()
{
    m_lastGapMs = m_gap();
    m_timer.start();
}

void ResumeDetector::stop()
{
    m_timer.stop();
}

void ResumeDetector::check()
{
    const qint64 gap = m_gap();
    const bool slept = gap - m_lastGapMs > kThresholdMs;
    m_lastGapMs = gap;
    if (slept)
        emit resumed();
}
