#pragma once

#include "acn/discovery/ISupplementalChannel.h"

// A supplemental channel that sends and hears nothing, so a benchmark that
// starts discovery stays off the network.
class SilentChannel : public ISupplementalChannel
{
public:
    void SetLog(CDLInterface *, std::uint32_t) override {}
    int Start(const char *, SupplementalListCallback, void *) override { return 0; }
    int Send(const char *) override { return 0; }
    int Stop() override { return 0; }
};
