#pragma once

#include "acn/base/CDefaultCDL.h"

// The server's log sink: the stack's lines go to the Qt debug channel as
// "Proxy: log <text>", and only when the server runs with --debug.
class MyCDLInterface : public CDefaultCDL
{
public:
    MyCDLInterface();
    // Ends a worker still running, as Output must outlive it.
    ~MyCDLInterface() override;

    void Output(std::uint32_t context, std::int32_t level, std::uint32_t category, std::uint32_t type,
                const char *text) override;
};
