#pragma once

#include "VeskMessage/VeskMessage.h"

#include <QVector>

// Common part of link-information frames: a command and a list of ids.
class VeskLinkInfoMessageBase : public VeskMessage
{
    Q_OBJECT
public:
    static constexpr quint16 kReachableIds = 1;
    static constexpr int kMinFrameSize = 24;

    using VeskMessage::VeskMessage;

    quint16 command() const { return m_command; }
    const QVector<quint32> &ids() const { return m_ids; }
    void setIds(const QVector<quint32> &ids) { m_ids = ids; }

protected:
    quint16 m_command = 0;
    QVector<quint32> m_ids;
};
