#pragma once

#include <QString>

#include <optional>

class ClientTable;
class LinePacer;

// The process-wide state a message works with: the client table, the count
// of the last command-2 reply and the pacer of the lines bad datagrams cause.
// Production uses processWide(); tests hand in a fresh table and their own
// memory of the count.
struct VeskMessageContext
{
    ClientTable *clients = nullptr;
    std::optional<int> *lastReportedCount = nullptr;
    // Null prints every line.
    LinePacer *pacer = nullptr;

    static VeskMessageContext processWide();

    // A line that any datagram from outside can cause, through the pacer.
    void debugLine(const QString &line, const QString &kind = QString()) const;
    void warningLine(const QString &line, const QString &kind = QString()) const;
};
