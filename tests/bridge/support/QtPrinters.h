#pragma once

#include <QString>

#include <ostream>

// Lets failure messages show a QString (and the lists and tables of them)
// as text rather than as bytes.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
