#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// Notices that the machine slept: CLOCK_BOOTTIME counts suspended time,
// CLOCK_MONOTONIC does not, so their gap grows by the time asleep.
class ResumeDetector : public QObject
{
    Q_OBJECT
public:
    // CLOCK_BOOTTIME - CLOCK_MONOTONIC in ms; injectable for the tests.
    using GapClock = std::function<qint64()>;

    static constexpr int kPeriodMs = 2000;
    static constexpr qint64 kThresholdMs = 1000;

    explicit ResumeDetector(GapClock gap = {}, QObject *parent = nullptr);

    static qint64 systemGapMs();

    // Notes the current gap and checks every kPeriodMs.
    void start();
    void stop();

signals:
    void resumed();

public slots:
    // One check now.
    void check();

private:
    GapClock m_gap;
    qint64 m_lastGapMs = 0;
    QTimer m_timer;
};
