#pragma once

#include "VeskMessage/VeskLinkInfoMessageBase.h"

class VeskLink;

// A link-information frame the core sends: destid broadcast, srcid a local id.
class VeskLinkInfoOutgoingMessage : public VeskLinkInfoMessageBase
{
    Q_OBJECT
public:
    VeskLinkInfoOutgoingMessage(const VeskMessageContext &context, quint16 command,
                                QObject *parent = nullptr);

    QByteArray toByteArray() const override;

    // Builds the frame for the current id list and hands it to link's
    // sendMessage directly. Does nothing for an empty list.
    virtual void sendThrough(VeskLink *link);
};
