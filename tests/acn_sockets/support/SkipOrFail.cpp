#include "acn_sockets/support/SkipOrFail.h"

#include <cstdlib>
#include <cstring>

namespace stacktest {

bool runningUnderCi()
{
    const char *ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

} // namespace stacktest
