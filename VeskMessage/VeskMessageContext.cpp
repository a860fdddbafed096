#include "VeskMessage/VeskMessageContext.h"

#include "VeskMessage/ClientManager.h"

VeskMessageContext VeskMessageContext::processWide()
{
    static std::optional<int> lastReportedCount;
    return VeskMessageContext{&ClientManager::instance(), &lastReportedCount};
}
