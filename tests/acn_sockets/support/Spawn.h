#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace stacktest {

// What the child finds on one of its standard streams: a descriptor of the
// caller's, /dev/null, or what the caller has there itself.
constexpr int kStreamInherit = -1;
constexpr int kStreamDevNull = -2;

// Starts argv[0], looked up in PATH, with argv and this environment, its
// standard input, output and error as given. posix_spawn rather than a
// hand-made fork: test processes have other threads, and only exec may
// follow a fork there. Returns 0 with pid set, or the error of the failed
// start; the caller's descriptors stay open either way.
int spawnProcess(const std::vector<std::string> &argv, int input, int output, int error, pid_t &pid);

} // namespace stacktest
