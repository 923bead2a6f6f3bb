#pragma once

#include "platform/Exception.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// A file as it was read: its bytes, and what tells a later version saved under its name apart.
struct TFileSnapshot {
    std::string Bytes;
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t ModifiedNs = 0; // since the epoch
    std::int64_t ChangedNs = 0;  // its status last changed (ctime), since the epoch

    std::chrono::system_clock::time_point Modified() const;
};

// Whether the last part of a path may be a symbolic link.
enum class TLinks { Refuse, Follow };

// Why a file did not read; the message names the file and says it for the user.
class FileReadError : public Exception {
public:
    // Failed: it could not be read now (a disk's or a share's error, no right to read it), which
    // tells nothing of its bytes.
    enum class TKind { Missing, NotRegular, TooLarge, Failed };
    FileReadError(TKind kind, const std::string& message) : Exception(message), kind_(kind) {}
    TKind Kind() const { return kind_; }

private:
    TKind kind_;
};

// A file time as a count of nanoseconds since 1970. Past 2262 the count does not fit: it wraps,
// as it must without overflowing, and still tells versions apart.
std::int64_t NanosecondsOf(const timespec& time);

// The program's one reader of whole files: one descriptor, never waiting on a FIFO or device,
// read to its end (a file that grows while read is read as it grew). Throws FileReadError when
// the file is missing, is no regular file (or a link, with TLinks::Refuse), holds more than
// `maxBytes`, or a read fails; a read error never escapes as another exception type. A read that
// ends before the size the file had when opened fails too (TKind::Failed): a share that
// reconnects may give such a cut view, and nothing may be decided on part of a file.
TFileSnapshot ReadFileSnapshot(const std::filesystem::path& path, std::uintmax_t maxBytes,
                               TLinks links = TLinks::Refuse);

// ReadFileSnapshot of the file `name` in the open folder `folderFd`, never through a link; `shown`
// names it in messages. A folder opened once is read as opened, whatever takes its name meanwhile.
TFileSnapshot ReadFileSnapshotAt(int folderFd, const std::string& name, const std::filesystem::path& shown,
                                 std::uintmax_t maxBytes);

// Fails with TKind::Failed, naming `path`, where `got` bytes of a file that had `size` when opened
// were read before its end: the message tells a cut read apart from the file's bytes.
[[noreturn]] void FailCutRead(const std::filesystem::path& path, std::uintmax_t got, std::uintmax_t size);

// Test seam for a read cut short, as a share that reconnects may give: called with the path once
// the file is open and looked at; a value ends that read after so many bytes, as if the file
// ended there, while its size stays as it was. Empty (the default): no cut.
using TReadCut = std::function<std::optional<std::uintmax_t>(const std::filesystem::path& path)>;
void SetReadCut(TReadCut cut);
// The cut the seam gives for `path`: nullopt for none.
std::optional<std::uintmax_t> InjectedReadCut(const std::filesystem::path& path);

// Test seam for a file that cannot be opened: called with the path before it is; a value fails
// that open with so numbered an error, as a file the user may not read (EACCES) or a disk's or a
// share's error (EIO) would, as root too. Empty (the default): none.
using TReadFailure = std::function<std::optional<int>(const std::filesystem::path& path)>;
void SetReadFailure(TReadFailure failure);

} // namespace platform
