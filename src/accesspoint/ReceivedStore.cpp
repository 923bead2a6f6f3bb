#include "accesspoint/ReceivedStore.h"

#include "config/AccessPointSettings.h"
#include "accesspoint/BatchFiles.h"
#include "config/WorkFolders.h"
#include "platform/Exception.h"
#include "platform/NumberText.h"
#include "xml/UblReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kPrefix = ".received-";
const std::string kReadySuffix = ".ready";
const std::string kSetAsidePrefix = ".set-aside-";
const std::string kSetAsideSuffix = ".set-aside";

} // namespace

std::filesystem::path TReceivedStore::Arrived(std::int32_t id) const
{
    return folder_ / (kPrefix + platform::FormatInt(id));
}

std::filesystem::path TReceivedStore::Ready(std::int32_t id) const
{
    return folder_ / (kPrefix + platform::FormatInt(id) + kReadySuffix);
}

std::optional<std::int32_t> TReceivedStore::IdOf(const std::string& name)
{
    if (!name.starts_with(kPrefix))
        return std::nullopt;
    std::string id = name.substr(kPrefix.size());
    if (id.size() > kReadySuffix.size() && id.ends_with(kReadySuffix))
        id.resize(id.size() - kReadySuffix.size());
    // Only names this store writes: the id exactly as FormatInt gives it.
    const auto value = platform::TryStrToInt(id);
    return value && platform::FormatInt(*value) == id ? value : std::nullopt;
}

bool TReceivedStore::IsSetAsideName(const std::string& name)
{
    return name.starts_with(kSetAsidePrefix);
}

std::vector<std::int32_t> TReceivedStore::Ids() const
{
    std::error_code error;
    std::filesystem::directory_iterator it(folder_, error);
    if (error)
        throw platform::Exception("Priečinok " + folder_.string() + " nie je možné čítať: " + error.message());
    std::set<std::int32_t> ids;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            throw platform::Exception("Priečinok " + folder_.string() + " nie je možné čítať: " + error.message());
        if (const auto id = IdOf(it->path().filename().string()))
            ids.insert(*id);
    }
    return {ids.begin(), ids.end()};
}

std::uintmax_t TReceivedStore::StoreLimit()
{
    return std::max<std::uintmax_t>(MaxDocumentBytes, ApiMaxResponseBytes);
}

uid_t TReceivedStore::OwnOwner() const
{
    // On a share mounted with one fixed owner every file carries that owner, the program's own
    // too: the batch's lock, which this program created here, tells which owner its files get.
    struct stat lock {};
    if (::lstat((folder_ / GetLockFilePath().filename()).c_str(), &lock) == 0 && S_ISREG(lock.st_mode))
        return lock.st_uid;
    return ::geteuid();
}

std::string TReceivedStore::ForeignReason(const std::filesystem::path& path) const
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? std::string() : std::string("nie je možné zistiť, čo to je: ") + std::strerror(errno);
    if (S_ISLNK(info.st_mode))
        return "je to odkaz";
    if (S_ISDIR(info.st_mode))
        return "je to priečinok";
    if (!S_ISREG(info.st_mode))
        return "nie je to obyčajný súbor";
    if (info.st_uid != OwnOwner())
        return "patrí inému používateľovi";
    // The store's files get their name by a rename and keep it alone; a second name means
    // someone linked a file from elsewhere.
    if (info.st_nlink != 1)
        return "má aj iné meno (pevný odkaz)";
    if (static_cast<std::uintmax_t>(info.st_size) > StoreLimit())
        return "je väčší ako " + platform::FormatInt(static_cast<long long>(StoreLimit())) + " bajtov";
    return {};
}

std::filesystem::path TReceivedStore::SetAside(const std::filesystem::path& path) const
{
    std::string name = path.filename().string();
    if (name.starts_with('.'))
        name.erase(0, 1);
    // An importer that takes every "*.xml" of IMPORT, hidden ones too, must not take it.
    if (EndsWithNoCase(name, ".xml"))
        name += kSetAsideSuffix;
    const std::filesystem::path where = MoveFileKeepingOthers(path, path.parent_path() / (kSetAsidePrefix + name));
    SyncFolder(folder_);
    return where;
}

bool TReceivedStore::HasArrived(std::int32_t id) const
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(Arrived(id), error);
    if (error || !std::filesystem::is_regular_file(status))
        return false;
    const auto size = std::filesystem::file_size(Arrived(id), error);
    return !error && size > 0;
}

bool TReceivedStore::HasEntry(std::int32_t id) const
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(Arrived(id), error)) ||
           std::filesystem::exists(std::filesystem::symlink_status(Ready(id), error));
}

void TReceivedStore::Expect(std::int32_t id) const
{
    if (CreateEmptyFile(Arrived(id)))
        SyncFolder(folder_);
}

void TReceivedStore::Forget(std::int32_t id) const
{
    if (!HasArrived(id))
        RemoveFile(Arrived(id));
}

TFileSnapshot TReceivedStore::Keep(std::int32_t id, std::string_view text) const
{
    WriteFileReplacing(Arrived(id), text);
    struct stat info {};
    if (::lstat(Arrived(id).c_str(), &info) != 0)
        throw platform::Exception("Súbor " + Arrived(id).string() + " nie je možné čítať: " + std::strerror(errno));
    TFileSnapshot written;
    written.Device = info.st_dev;
    written.Inode = info.st_ino;
    written.ModifiedNs = platform::NanosecondsOf(info.st_mtim);
    return written;
}
