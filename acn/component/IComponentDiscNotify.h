#pragma once

#include "acn/base/CID.h"
#include "acn/base/DCID.h"

#include <cstdint>

// The application's discovery listener: remote components coming and going,
// as the local components hear of them. Called on a component's
// discovery-proxy worker.
class IComponentDiscNotify
{
public:
    virtual bool ComponentDiscovered(const CID &cid, const DCID &dcid, std::uint32_t handle) = 0;
    virtual bool ComponentLost(const CID &cid, const DCID &dcid, std::uint32_t handle) = 0;

    virtual ~IComponentDiscNotify() = default;
};
