#pragma once

#include "config/WorkFolderPlace.h"
#include "platform/FileSnapshot.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// systemd mount units for tests: their names, and their reads failing.

// Reads of the files `failing` names fail with its error, as a file the user may not read or a
// disk's error would (as root too); the paths asked are kept.
class FailingReads {
public:
    explicit FailingReads(std::function<int(const std::filesystem::path&)> failing)
    {
        platform::SetReadFailure([this, failing](const std::filesystem::path& path) -> std::optional<int> {
            asked.push_back(path);
            const int error = failing(path);
            return error ? std::optional<int>(error) : std::nullopt;
        });
    }
    ~FailingReads() { platform::SetReadFailure({}); }
    FailingReads(const FailingReads&) = delete;
    FailingReads& operator=(const FailingReads&) = delete;
    std::vector<std::filesystem::path> asked;
};

// systemd's name of the unit of a mount point (systemd-escape --path): "/" written "-", bytes
// other than letters, digits, ':', '_' and a '.' not first written "\xNN".
inline std::string UnitNameOf(const std::filesystem::path& mountPoint, const std::string& suffix = ".mount")
{
    const std::string path = OnePath(mountPoint).string();
    std::string name;
    for (std::size_t i = 1; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c == '/') {
            name += '-';
        } else if ((c < 0x80 && std::isalnum(c)) || c == ':' || c == '_' || (c == '.' && i > 1)) {
            name += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            name += escaped;
        }
    }
    return (name.empty() ? "-" : name) + suffix;
}

// The name systemd gives the unit of a mount point too long for a file name: the start of its
// escaped path, cut at `length`, "_" and a hash (any 16 hex digits will do here).
inline std::string HashedUnitNameOf(const std::filesystem::path& mountPoint, std::size_t length)
{
    return UnitNameOf(mountPoint, "").substr(0, length) + "_0123456789abcdef.mount";
}
