#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

// Writes `bytes` to `path` exactly, replacing what was there; creates missing parent folders and
// throws when the file cannot be written.
inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// The file's bytes; "" when it cannot be read.
inline std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Permission bits of the file (07777); 0 when it cannot be examined.
inline unsigned FileMode(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Names of the entries of `folder` (hidden ones included), sorted; throws when it cannot be listed.
inline std::vector<std::string> FileNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh empty folder (mode 0700) under the system's temporary folder, removed with everything
// in it at the end, even where a test took away the owner's permissions on something inside.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix = "viverada-test",
                           const std::filesystem::path& base = std::filesystem::temp_directory_path())
    {
        std::string pattern = (base / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a scratch folder");
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        GiveOwnerAccess(path_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Writes a file below the folder (bytes as given, parent folders made) and returns its path.
    std::filesystem::path Write(const std::filesystem::path& relative, std::string_view bytes) const
    {
        const auto file = path_ / relative;
        WriteBytes(file, bytes);
        return file;
    }

private:
    // Folders a test made read-only or unlistable would otherwise survive remove_all.
    static void GiveOwnerAccess(const std::filesystem::path& folder)
    {
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)))
            return;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            GiveOwnerAccess(it->path());
    }

    std::filesystem::path path_;
};

// A scratch folder on another file system than `other` (the tmpfs at /dev/shm), for moves between
// file systems; null where the machine has none, and the test then skips.
inline std::unique_ptr<ScratchFolder> ScratchOnOtherFileSystem(const std::filesystem::path& other,
                                                               const std::string& prefix = "viverada-test")
{
    struct stat here {};
    struct stat shm {};
    if (::stat(other.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        return nullptr;
    return std::make_unique<ScratchFolder>(prefix, "/dev/shm");
}
