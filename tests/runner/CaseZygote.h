#pragma once

// A test program started once per tree and environment, which then forks a
// child for each test case the ctest entries ask for. Every case still runs
// in a process of its own that has run no other case; what the fork saves is
// the start: loading and relocating a large program, the sanitizers' set-up
// and gtest's registration of every case, which cost a sanitized program
// about as much CPU as a short case itself.
namespace casezygote {

// The environment variable that makes a test program a zygote: its value is
// the name of the abstract socket the zygote listens on.
inline constexpr const char *kZygoteVariable = "VESK_CASE_ZYGOTE";

using RunCases = int (*)(int argc, char **argv);

// Listens on the abstract socket <name> and runs each request in a forked
// child, which calls runCases with the request's arguments and exits with
// its result. Returns in the zygote when it has been idle for a while, or
// at once when another zygote already holds the name.
int serve(const char *name, RunCases runCases);

} // namespace casezygote
