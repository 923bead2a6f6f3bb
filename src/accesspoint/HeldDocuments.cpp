#include "accesspoint/HeldDocuments.h"

#include "accesspoint/BatchFiles.h"
#include "config/Settings.h"
#include "platform/AtomicFile.h"
#include "platform/Base64.h"
#include "platform/Digest.h"
#include "platform/Exception.h"
#include "platform/ExecutablePath.h"
#include "platform/FileSnapshot.h"
#include "platform/Json.h"
#include "platform/TextEncoding.h"
#include "xml/UblReader.h"

#include <algorithm>
#include <optional>
#include <system_error>

namespace {

// Written to the file; do not rename.
constexpr const char* kAccepted = "accepted";
constexpr const char* kMaybeTaken = "maybeTaken";

// The file is ours alone and small: a larger one is not it.
constexpr std::uintmax_t kMaxHoldsBytes = 16 * 1024 * 1024;

[[noreturn]] void NotHolds(const std::filesystem::path& file)
{
    throw platform::Exception("Súbor " + file.string() + " nie je zoznamom zadržaných Trelvon tohto programu.");
}

bool Matches(const THeldDocument& hold, const std::filesystem::path& inboxFile, const std::string& digest)
{
    return hold.Name == inboxFile.filename().string() && hold.Digest == digest;
}

// What the file in INBOX holds now: its digest, "" when it is gone or holds no regular file, or
// nothing known when it cannot be read (it then stays held).
std::optional<std::string> DigestNow(const std::filesystem::path& file)
{
    try {
        return platform::Sha256Hex(ReadFileSnapshot(file, MaxDocumentBytes).Bytes);
    } catch (const platform::FileReadError& failure) {
        using TKind = platform::FileReadError::TKind;
        if (failure.Kind() == TKind::Missing || failure.Kind() == TKind::NotRegular)
            return std::string();
        return std::nullopt;
    }
}

// True when the held file is gone from `inbox` or holds another document.
bool Gone(const THeldDocument& hold, const std::filesystem::path& inbox)
{
    const auto digest = DigestNow(inbox / hold.Name);
    return digest && *digest != hold.Digest;
}

} // namespace

std::filesystem::path HeldDocumentsPath()
{
    return platform::ExecutableDir() / "heldDocuments.json";
}

std::vector<THeldDocument> ReadHeldDocuments(const std::filesystem::path& file)
{
    std::string text;
    try {
        text = platform::ReadFileSnapshot(file, kMaxHoldsBytes).Bytes;
    } catch (const platform::FileReadError& failure) {
        if (failure.Kind() == platform::FileReadError::TKind::Missing)
            return {};
        throw;
    }
    const auto json = platform::JsonValue::Parse(text);
    if (!json || !json->IsArray())
        NotHolds(file);
    std::vector<THeldDocument> holds;
    for (std::size_t i = 0; i < json->Size(); ++i) {
        const platform::JsonValue item = json->Item(i);
        THeldDocument hold;
        hold.Name = item.Member("name").AsString();
        if (const std::string encoded = item.Member("nameBase64").AsString(); !encoded.empty())
            hold.Name = platform::Base64Decode(encoded).value_or(std::string());
        hold.Digest = item.Member("sha256").AsString();
        const std::string outcome = item.Member("outcome").AsString();
        if (hold.Name.empty() || hold.Digest.size() != 64 || (outcome != kAccepted && outcome != kMaybeTaken))
            NotHolds(file);
        hold.Reason = outcome == kAccepted ? THoldReason::Accepted : THoldReason::MaybeTaken;
        hold.FiledAs = item.Member("filedAs").AsString();
        holds.push_back(std::move(hold));
    }
    return holds;
}

void WriteHeldDocuments(const std::filesystem::path& file, const std::vector<THeldDocument>& holds)
{
    // A hold lost at a power cut would let the next start post its document again: the folder
    // is synced too.
    if (holds.empty()) {
        std::error_code error;
        if (!std::filesystem::remove(file, error) && error)
            throw platform::Exception("Súbor " + file.string() + " nie je možné odstrániť: " + error.message());
        SyncFolder(file.parent_path());
        return;
    }
    std::string text = "[\n";
    for (const THeldDocument& hold : holds) {
        // A name that is no UTF-8 cannot stand in JSON as it is.
        const bool plain = platform::IsValidUtf8(hold.Name);
        text += platform::JsonStringObject({{plain ? "name" : "nameBase64", plain ? hold.Name : platform::Base64Encode(hold.Name)},
                                            {"sha256", hold.Digest},
                                            {"outcome", hold.Reason == THoldReason::Accepted ? kAccepted : kMaybeTaken},
                                            {"filedAs", platform::ReplaceMalformedUtf8(hold.FiledAs)}});
        text += &hold == &holds.back() ? "\n" : ",\n";
    }
    text += "]\n";
    platform::WriteFileAtomically(file, text);
    SyncFolder(file.parent_path());
}

bool THeldDocuments::Hold(const std::filesystem::path& inboxFile, std::string_view bytes, THoldReason reason,
                          const std::filesystem::path& filedAs, std::string& failure)
{
    THeldDocument hold{inboxFile.filename().string(), platform::Sha256Hex(bytes), reason, filedAs.string()};
    failure.clear();
    const std::lock_guard lock(mutex_);
    try {
        const std::filesystem::path file = HeldDocumentsPath();
        std::vector<THeldDocument> holds = ReadHeldDocuments(file);
        std::erase_if(holds, [&](const THeldDocument& held) { return held.Name == hold.Name; });
        holds.push_back(hold);
        WriteHeldDocuments(file, holds);
        disk_ = std::move(holds);
        std::erase_if(memoryOnly_, [&](const THeldDocument& held) { return held.Name == hold.Name; });
        return true;
    } catch (const platform::Exception& error) {
        failure = error.what();
    }
    std::erase_if(memoryOnly_, [&](const THeldDocument& held) { return held.Name == hold.Name; });
    memoryOnly_.push_back(std::move(hold));
    return false;
}

bool THeldDocuments::IsHeld(const std::filesystem::path& inboxFile, std::string_view bytes) const
{
    const std::string name = inboxFile.filename().string();
    const auto named = [&](const THeldDocument& hold) { return hold.Name == name; };
    const std::lock_guard lock(mutex_);
    // Most files are held by nobody: no digest for them.
    if (std::none_of(disk_.begin(), disk_.end(), named) && std::none_of(memoryOnly_.begin(), memoryOnly_.end(), named))
        return false;
    const std::string digest = platform::Sha256Hex(bytes);
    const auto matches = [&](const THeldDocument& hold) { return Matches(hold, inboxFile, digest); };
    return std::any_of(disk_.begin(), disk_.end(), matches) || std::any_of(memoryOnly_.begin(), memoryOnly_.end(), matches);
}

void THeldDocuments::Prune(const std::filesystem::path& inbox)
{
    const auto gone = [&](const THeldDocument& hold) { return Gone(hold, inbox); };
    const std::lock_guard lock(mutex_);
    std::erase_if(memoryOnly_, gone);
    const std::filesystem::path file = HeldDocumentsPath();
    std::vector<THeldDocument> holds = ReadHeldDocuments(file);
    if (std::erase_if(holds, gone) > 0) {
        try {
            WriteHeldDocuments(file, holds);
        } catch (const platform::Exception&) {
            // A hold left on the disk stands only for a file holding its very bytes: harmless
            // until the next batch drops it.
        }
    }
    disk_ = std::move(holds);
}

std::vector<THeldDocument> THeldDocuments::Current(const std::filesystem::path& inbox) const
{
    std::vector<THeldDocument> holds = ReadHeldDocuments(HeldDocumentsPath());
    {
        const std::lock_guard lock(mutex_);
        for (const THeldDocument& held : memoryOnly_)
            if (std::none_of(holds.begin(), holds.end(), [&](const THeldDocument& hold) { return hold.Name == held.Name; }))
                holds.push_back(held);
    }
    std::erase_if(holds, [&](const THeldDocument& hold) { return Gone(hold, inbox); });
    return holds;
}
