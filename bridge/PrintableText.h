#pragma once

#include <QString>

#include <string_view>

// Bytes from a receiver or a client for a log line: printable ASCII as it
// is, anything else as \xHH, so that foreign bytes can neither break the
// line nor reach the terminal.
QString PrintableText(std::string_view bytes);
