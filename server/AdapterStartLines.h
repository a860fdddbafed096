#pragma once

#include <QString>
#include <QStringList>

// The two halves of the server choose their adapter by rules of their own
// (the router: the adapter of the default route; the device bridge: the
// first with an address), so without "Network adapter" they may run on
// different networks. These lines, printed at start, say which each uses.
struct AdapterChoice
{
    QString name;        // kernel interface name; empty when none qualified
    QString address;     // dotted quad; empty when the adapter has none
    bool found = true;   // false: the named adapter is not there
};

// setting: "Network adapter" as read. bridge: null in mode 5. One line per
// half, then a warning when both name an adapter and the two differ.
QStringList adapterStartLines(const QString &setting, const AdapterChoice &router,
                              const AdapterChoice *bridge);
