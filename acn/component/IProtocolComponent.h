#pragma once

#include "acn/component/IComponentDiscovery.h"
#include "acn/component/IController.h"
#include "acn/component/IDiscDataNotify.h"
#include "acn/component/IPropertyEvent.h"

class IProtocolComponentNotify;

// A local component as the application sees it: it publishes events, answers
// questions about discovered components, acts as a controller and changes
// its own discovery texts. The application's facade implements the same
// interface over all its components.
class IProtocolComponent : public IPropertyEvent,
                           public IComponentDiscovery,
                           public IController,
                           public IDiscDataNotify
{
public:
    // Where the component reaches the application; null detaches it.
    virtual bool SetNotify(IProtocolComponentNotify *notify) = 0;
};
