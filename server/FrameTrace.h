#pragma once

#include <QByteArray>
#include <QString>

// Where the router and the links report the frames they handle and the text
// log lines of the core. Logger is the production sink; tests record.
class FrameTrace
{
public:
    virtual ~FrameTrace();
    virtual void logIncoming(const QByteArray &datagram) = 0;
    virtual void logOutgoing(const QByteArray &datagram) = 0;
    virtual void log(const QString &text) = 0;
};

// Discards everything; for benchmarks and for callers that want no trace.
class NullFrameTrace : public FrameTrace
{
public:
    void logIncoming(const QByteArray &) override {}
    void logOutgoing(const QByteArray &) override {}
    void log(const QString &) override {}
};
