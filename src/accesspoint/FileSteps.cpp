/*
 * Carries out the single file steps: a placement that never overwrites, complete and synced writes
 * on a descriptor, a folder sync, recognition of the temporary names, and a bounded snapshot read.
 * Each step first asks its test seam (file, call or look fault) for a chosen errno, and only runs
 * the real system call when the seam answers 0 or is empty. PlaceNoReplace and the write functions
 * return errno values, while SyncFolder and ReadFileSnapshot throw.
 */
#include "accesspoint/FileSteps.h"

#include "config/AccessPointSettings.h"
#include "platform/Exception.h"
#include "xml/UblReader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// renameat2() answers so where the file system or the kernel lacks RENAME_NOREPLACE (NFS, say).
bool NoReplaceRefused(int error)
{
    // These mean the RENAME_NOREPLACE flag itself is unsupported, unlike a real answer such as
    // EEXIST, and only these send PlaceNoReplace on to link().
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// link() answers so where the file system has no hard links (FAT, FUSE mounts of SMB shares).
bool HardLinksRefused(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

// The message reads "<what> <path>: <strerror text>".
[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int error)
{
    throw platform::Exception(what + " " + path.string() + ": " + std::strerror(error));
}

// Each seam lives in a function-local static built on first use, so setting one replaces it for
// every later step in the process.
TFileFault& FileFault()
{
    static TFileFault fault;
    return fault;
}

TCallFault& CallFault()
{
    static TCallFault fault;
    return fault;
}

TFileFault& LookFault()
{
    static TFileFault fault;
    return fault;
}

} // namespace

// Compares from the ends backwards, so "INVOICE.XML" with ".xml" matches; chars are cast to
// unsigned char because tolower on a negative value is undefined.
bool EndsWithNoCase(std::string_view name, std::string_view suffix)
{
    if (name.size() < suffix.size())
        return false;
    return std::equal(suffix.rbegin(), suffix.rend(), name.rbegin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// Order: the "source" seam, then renameat2. Any result other than the three refusals, 0 and EEXIST
// included, is returned as is. On a refusal the code tries link(), and a kCallDoneBySeam answer
// counts as success. For example, NFS answering EINVAL and then a successful link gives 0 with
// linked true, and the caller must remove `from`.
int PlaceNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, bool& linked, bool& neither)
{
    linked = false;
    neither = false;
    int error = InjectedCallFault("source", from);
    if (error != 0)
        return error;
    error = InjectedCallFault("renameat2", to);
    if (error == 0)
        error = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (!NoReplaceRefused(error))
        return error;
    error = InjectedCallFault("link", to);
    if (error == kCallDoneBySeam)
        error = 0;
    else if (error == 0)
        error = ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    // The hard link leaves `from` in place; `neither` is set only when link was refused too.
    linked = error == 0;
    neither = HardLinksRefused(error);
    return error;
}

int PlaceNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, bool& linked)
{
    bool neither = false;
    return PlaceNoReplace(from, to, linked, neither);
}

int WriteFully(int fd, std::string_view bytes)
{
    std::size_t written = 0;
    // Write-offset loop: a short write advances `written`, and EINTR retries the same remainder
    // without counting anything.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO; // no progress: retrying would loop forever
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

int WriteSyncedAndClose(int fd, std::string_view bytes)
{
    // fsync runs only after a complete write, and close runs whatever failed, so the descriptor is
    // always released. A close error is reported only when nothing failed before it.
    int error = WriteFully(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

void SyncFolder(const std::filesystem::path& folder)
{
    const std::string what = "Priečinok nie je možné zapísať na disk:";
    if (const int error = InjectedFileFault(folder))
        Fail(what, folder, error);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        Fail(what, folder, errno);
    // Some shares and FUSE file systems cannot sync a folder at all: there is nothing more to do.
    const int error = ::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP ? errno : 0;
    ::close(fd);
    if (error != 0)
        Fail(what, folder, error);
}

// The length must be exact: 10 prefix characters plus 6 gives 16. ".viverada-a1B2c3" matches,
// while ".viverada-a1B2c" (15 characters) or one with "_" in the tail does not.
bool IsWriteTemporaryName(std::string_view name)
{
    constexpr std::string_view prefix = ".viverada-";
    return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
           std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::uintmax_t MovedFileLimit()
{
    return std::max<std::uintmax_t>(MaxDocumentBytes, ApiMaxResponseBytes);
}

TFileSnapshot ReadFileSnapshot(const std::filesystem::path& path, std::uintmax_t maxBytes)
{
    // The seam's errno is mapped as the real read would be: ENOENT or ENOTDIR is Missing, anything
    // else is Failed.
    if (const int error = InjectedLookFault(path))
        throw platform::FileReadError(error == ENOENT || error == ENOTDIR ? platform::FileReadError::TKind::Missing
                                                                         : platform::FileReadError::TKind::Failed,
                                      "Súbor nie je možné čítať: " + path.string() + ": " + std::strerror(error));
    try {
        return platform::ReadFileSnapshot(path, maxBytes);
    } catch (const platform::FileReadError& failure) {
        // Only a TooLarge failure is rethrown with " (MAXDOCSIZE)" appended; all other kinds are
        // rethrown unchanged.
        if (failure.Kind() != platform::FileReadError::TKind::TooLarge)
            throw;
        throw platform::FileReadError(failure.Kind(), failure.what() + std::string(" (MAXDOCSIZE)"));
    }
}

void SetFileFault(TFileFault fault)
{
    FileFault() = std::move(fault);
}

int InjectedFileFault(const std::filesystem::path& target)
{
    // An empty std::function tests false, so there is no fault and the answer is 0.
    return FileFault() ? FileFault()(target) : 0;
}

void SetCallFault(TCallFault fault)
{
    CallFault() = std::move(fault);
}

int InjectedCallFault(std::string_view call, const std::filesystem::path& path)
{
    return CallFault() ? CallFault()(call, path) : 0;
}

void SetLookFault(TFileFault fault)
{
    LookFault() = std::move(fault);
}

int InjectedLookFault(const std::filesystem::path& path)
{
    return LookFault() ? LookFault()(path) : 0;
}
