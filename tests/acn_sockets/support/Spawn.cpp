#include "acn_sockets/support/Spawn.h"

#include <fcntl.h>
#include <spawn.h>

#include <cerrno>

extern char **environ;

namespace stacktest {

int spawnProcess(const std::vector<std::string> &argv, int input, int output, int error, pid_t &pid)
{
    if (argv.empty())
        return EINVAL;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int streams[] = {input, output, error};
    for (int target = 0; target < 3; ++target) {
        if (streams[target] == kStreamDevNull)
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        else if (streams[target] >= 0)
            posix_spawn_file_actions_adddup2(&actions, streams[target], target);
    }
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

} // namespace stacktest
