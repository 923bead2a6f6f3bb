#pragma once

#include "accesspoint/BatchFiles.h"
#include "accesspoint/FileSteps.h"

#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

// Moves `source` to `target` in a forked child under `fault` (the share the work folders lie on),
// killing the child once the target's name is claimed and before its bytes are in it, as a
// power cut or a kill would. True when the child was killed there.
inline bool MoveKilledWithTheNameClaimed(const std::filesystem::path& source, const std::filesystem::path& target,
                                         const TCallFault& fault)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        SetCallFault([&](std::string_view call, const std::filesystem::path& path) {
            if (call == "rename" && path == target)
                ::_exit(0); // killed with the name claimed, the bytes not yet in it
            return fault(call, path);
        });
        try {
            MoveFileKeepingOthers(source, target);
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
