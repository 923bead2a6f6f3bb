#include "accesspoint/ReceivedStore.h"

#include "accesspoint/BatchFiles.h"
#include "platform/Exception.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace {

const std::string kPrefix = ".received-";
const std::string kReadySuffix = ".ready";

} // namespace

std::filesystem::path TReceivedStore::Arrived(std::int32_t id) const
{
    return folder_ / (kPrefix + platform::FormatInt(id));
}

std::filesystem::path TReceivedStore::Ready(std::int32_t id) const
{
    return folder_ / (kPrefix + platform::FormatInt(id) + kReadySuffix);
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
        std::string name = it->path().filename().string();
        if (name.rfind(kPrefix, 0) != 0)
            continue;
        name.erase(0, kPrefix.size());
        if (name.size() > kReadySuffix.size() && name.ends_with(kReadySuffix))
            name.resize(name.size() - kReadySuffix.size());
        // Only names this store writes: the id exactly as FormatInt gives it.
        if (const auto id = platform::TryStrToInt(name); id && platform::FormatInt(*id) == name)
            ids.insert(*id);
    }
    return {ids.begin(), ids.end()};
}

bool TReceivedStore::HasArrived(std::int32_t id) const
{
    std::error_code error;
    const auto size = std::filesystem::file_size(Arrived(id), error);
    return !error && size > 0;
}

void TReceivedStore::Expect(std::int32_t id) const
{
    if (!HasArrived(id))
        Keep(id, {});
}

void TReceivedStore::Forget(std::int32_t id) const
{
    if (!HasArrived(id))
        RemoveFile(Arrived(id));
}

void TReceivedStore::Keep(std::int32_t id, std::string_view text) const
{
    WriteFileReplacing(Arrived(id), text);
    SyncFolder(folder_);
}

void TReceivedStore::KeepReady(std::int32_t id, std::string_view text) const
{
    WriteFileReplacing(Ready(id), text);
    SyncFolder(folder_);
}
