#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

// Runs `command`, which mounts `source` at `mountPoint`; true when it succeeded and the mount
// point now shows another file system than `source`.
inline bool MountedBy(const std::string& command, const std::filesystem::path& source, const std::filesystem::path& mountPoint)
{
    struct stat below {};
    struct stat mounted {};
    return std::system(command.c_str()) == 0 && ::stat(source.c_str(), &below) == 0 &&
           ::stat(mountPoint.c_str(), &mounted) == 0 && below.st_dev != mounted.st_dev;
}

// Unmounts a FUSE mount, lazily where it is busy.
inline void UnmountFuse(const std::filesystem::path& mountPoint)
{
    const std::string folder = "'" + mountPoint.string() + "'";
    (void)std::system(
        ("timeout 20 fusermount -u " + folder + " >/dev/null 2>&1 || timeout 20 umount -l " + folder + " >/dev/null 2>&1").c_str());
}
