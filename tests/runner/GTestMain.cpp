// main() of every gtest program. Run by vesk_case_client with the zygote
// variable set, the program serves its cases from forked children instead
// (CaseZygote.h); run directly, it is an ordinary gtest program.
#include "CaseZygote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

int runCases(int argc, char **argv)
{
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace

int main(int argc, char **argv)
{
    if (const char *name = std::getenv(casezygote::kZygoteVariable)) {
        // Returns only in the zygote, once it is idle; a child exits in
        // runCases. serve() copies the name before it clears the variable.
        casezygote::serve(name, runCases);
        std::_Exit(0);
    }
    return runCases(argc, argv);
}
