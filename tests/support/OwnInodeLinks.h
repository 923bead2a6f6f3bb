#pragma once

#include "accesspoint/FileSteps.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string_view>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

// The calls of a share whose link() gives the new name an inode number of its own and which has
// no no-replace rename (sshfs as mounted with no options), for the files under `work`: the name
// is made as a copy of the source, exclusively.
inline TCallFault LinksWithInodesOfTheirOwn(const std::filesystem::path& work)
{
    const auto within = [work](const std::filesystem::path& path) {
        const auto relative = path.lexically_relative(work);
        return !relative.empty() && *relative.begin() != "..";
    };
    auto source = std::make_shared<std::filesystem::path>();
    return [within, source](std::string_view call, const std::filesystem::path& path) {
        if (!within(path))
            return 0;
        if (call == "source")
            *source = path;
        if (call == "renameat2")
            return EINVAL;
        if (call != "link")
            return 0;
        const int from = ::open(source->c_str(), O_RDONLY | O_CLOEXEC);
        if (from < 0)
            return errno;
        const int to = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (to < 0) {
            const int error = errno;
            ::close(from);
            return error;
        }
        struct stat info {};
        ::fstat(from, &info);
        off_t offset = 0;
        while (offset < info.st_size && ::sendfile(to, from, &offset, static_cast<std::size_t>(info.st_size - offset)) > 0) {
        }
        ::close(from);
        ::close(to);
        return kCallDoneBySeam;
    };
}
