// One input is a run of the connection manager: component calls, SDT's
// session events with arbitrary handles, sessions and JOIN records, SDT's
// answers, address states, clock steps and ticks, ending in Shutdown. After
// every step the tables must hold together and every JOIN record must have
// been answered exactly once; LeakSanitizer checks what Shutdown freed.

#include "fuzz/FuzzCheck.h"

#include "acn/sdt/testing/ConnectScenario.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ConnectScenario scenario;
    const std::string broken = scenario.Run(data, size);
    if (!broken.empty())
        std::fprintf(stderr, "connection manager: %s\n", broken.c_str());
    FUZZ_CHECK(broken.empty());
    return 0;
}
