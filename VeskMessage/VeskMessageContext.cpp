#include "VeskMessage/VeskMessageContext.h"

#include "VeskMessage/ClientManager.h"
#include "VeskMessage/LinePacer.h"

#include <QDebug>

VeskMessageContext VeskMessageContext::processWide()
{
    static std::optional<int> lastReportedCount;
    // Never deleted: messages may still print while the process winds down.
    static LinePacer *pacer = new LinePacer();
    return VeskMessageContext{&ClientManager::instance(), &lastReportedCount, pacer};
}

void VeskMessageContext::debugLine(const QString &line, const QString &kind) const
{
    if (pacer)
        pacer->debug(line, kind);
    else
        qDebug().noquote() << line;
}

void VeskMessageContext::warningLine(const QString &line, const QString &kind) const
{
    if (pacer)
        pacer->warning(line, kind);
    else
        qWarning().noquote() << line;
}
