#pragma once

#include <optional>

class ClientTable;

// The process-wide state a message works with: the client table and the
// count of the last command-2 reply. Production uses processWide(); tests
// hand in a fresh table and their own memory of the count.
struct VeskMessageContext
{
    ClientTable *clients = nullptr;
    std::optional<int> *lastReportedCount = nullptr;

    static VeskMessageContext processWide();
};
