#pragma once

#include "platform/Exception.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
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
// `maxBytes`, or a read fails; a read error never escapes as another exception type.
TFileSnapshot ReadFileSnapshot(const std::filesystem::path& path, std::uintmax_t maxBytes,
                               TLinks links = TLinks::Refuse);

} // namespace platform
