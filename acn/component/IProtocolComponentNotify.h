#pragma once

#include "acn/component/IComponentDiscNotify.h"
#include "acn/component/IControllerNotify.h"
#include "acn/component/IPropertyNotify.h"

#include <cstdint>

class IProtocolComponent;

// What a local component calls to reach the application: the three sinks in
// one object, plus the routes by which the application's facade finds the
// component that reaches a remote CID. GetPropertyInfo serves both the
// property side (the component's own CID) and the controller side.
class IProtocolComponentNotify : public IPropertyNotify,
                                 public IComponentDiscNotify,
                                 public IControllerNotify
{
public:
    using IPropertyNotify::GetPropertyInfo;

    // False (and nothing entered) for the application's own CID.
    virtual bool AddComponentRoute(const CID &cid, std::uint32_t handle,
                                   IProtocolComponent *component) = 0;
    virtual bool RemoveComponentRoute(const CID &cid, std::uint32_t handle) = 0;
    // Null when the application serves no properties.
    virtual IPropertyNotify *GetPropertyNotify() = 0;
};
