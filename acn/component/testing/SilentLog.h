#pragma once

#include "acn/base/CDLInterface.h"

// A log sink that drops everything: for the fuzz targets and benchmarks that
// run a component, where the log is neither checked nor measured.
class SilentLog : public CDLInterface
{
public:
    void Log(std::uint32_t, std::int32_t, std::uint32_t, std::uint32_t, const char *, ...) override
        __attribute__((format(printf, 6, 7)))
    {
    }
    void Stop() override {}
    void Output(std::uint32_t, std::int32_t, std::uint32_t, std::uint32_t, const char *) override {}
    bool Start(std::int32_t, std::int32_t) override { return true; }
};
