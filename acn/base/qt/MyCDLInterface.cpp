#include "acn/base/qt/MyCDLInterface.h"

#include "common/debug/DebugFlag.h"

#include <QDebug>

MyCDLInterface::MyCDLInterface() = default;

MyCDLInterface::~MyCDLInterface()
{
    ShutdownWorker();
}

void MyCDLInterface::Output(std::uint32_t, std::int32_t, std::uint32_t, std::uint32_t, const char *text)
{
    if (!vesk::debugEnabled() || !text)
        return;
    qDebug().noquote().nospace() << "Proxy: log " << text;
}
