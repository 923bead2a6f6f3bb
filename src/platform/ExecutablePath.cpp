/*
 * Reports the program's folder from the /proc/self/exe link, unless a test override kept in a
 * function-local static is set; an empty override means none.
 */
#include "platform/ExecutablePath.h"

#include <system_error>

namespace platform {
namespace {
std::filesystem::path& Override()
{
    static std::filesystem::path dir;
    return dir;
}
} // namespace

std::filesystem::path ExecutableDir()
{
    if (!Override().empty())
        return Override();
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || exe.empty())
        return std::filesystem::current_path(error);
    return exe.parent_path();
}

void SetExecutableDir(const std::filesystem::path& dir)
{
    Override() = dir;
}

} // namespace platform
