/*
 * Seals small secrets and makes tags with a 32-byte key kept in a file of its own, located by
 * DataProtectionKeyFile. Each public call reads the key afresh into a KeyGuard that zeroes it on
 * return. ProtectData and AuthenticationTag create the key through CreateKey when ReadKey finds no
 * file, while UnprotectData throws and IsAuthenticationTag answers false instead. Tags use a key
 * derived per purpose, never the protection key itself.
 */
#include "platform/DataProtection.h"

#include "platform/Exception.h"
#include "platform/FileSnapshot.h"
#include "platform/Sodium.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key from memory when it goes out of scope.
struct KeyGuard {
    Key key{};
    ~KeyGuard() { sodium_memzero(key.data(), key.size()); }
};

// Empty means the default path; being a function-local static, it exists from its first use.
std::filesystem::path& KeyFileOverride()
{
    static std::filesystem::path file;
    return file;
}

std::string KeyFailure(const std::filesystem::path& file, int error)
{
    return "Kľúč na ochranu hesla " + file.string() + " nie je možné použiť: " + std::strerror(error);
}

// Reads exactly one key; false when the file is missing. Throws for any other failure.
bool ReadKey(const std::filesystem::path& file, Key& key)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        throw Exception(KeyFailure(file, errno));
    }
    struct stat info {};
    const std::uintmax_t size = ::fstat(fd, &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
    const std::optional<std::uintmax_t> cut = InjectedReadCut(file);
    std::size_t got = 0;
    unsigned char extra = 0;
    int error = 0;
    while (got < key.size()) {
        // With an injected cut, reads stop at *cut bytes. With a cut of 10, ten bytes are read,
        // then wanted is 0 and the zero result ends the loop like an end of file.
        const std::size_t wanted = cut ? std::min<std::uintmax_t>(key.size() - got, *cut - got) : key.size() - got;
        const ssize_t n = wanted == 0 ? 0 : ::read(fd, key.data() + got, wanted);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // One more byte after a full key means the file is longer than a key; tried only when nothing
    // failed and all 32 bytes came.
    const bool trailing = error == 0 && got == key.size() && ::read(fd, &extra, 1) > 0;
    ::close(fd);
    if (error != 0)
        throw Exception(KeyFailure(file, error));
    // Its end came before the size it had: a read cut short (a home folder on a share that
    // reconnects), which says nothing of the key.
    if (got < key.size() && got < size)
        FailCutRead(file, got, size);
    // A 31-byte file that ends where its size says lands here; so does a 40-byte one, through
    // trailing.
    if (got != key.size() || trailing)
        throw Exception("Kľúč na ochranu hesla " + file.string() + " je poškodený.");
    return true;
}

// Makes a new key file. Written under a temporary name and linked into place, so two copies of
// the program starting together end up with one key: the loser of the race reads the winner's.
void CreateKey(const std::filesystem::path& file, Key& key)
{
    std::error_code ec;
    const auto folder = file.parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec)
            throw Exception(KeyFailure(file, ec.value()));
        ::chmod(folder.c_str(), 0700);
    }
    randombytes_buf(key.data(), key.size());
    std::string temporary = file.string() + ".tmpXXXXXX";
    // mkostemp replaces the six Xs with a unique name and creates the file exclusively, so two
    // processes never share a temporary file.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw Exception(KeyFailure(file, errno));
    // Restricted to 0600 before any key byte is written into it.
    int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    if (error == 0) {
        const ssize_t written = ::write(fd, key.data(), key.size());
        if (written < 0)
            error = errno;
        else if (written != static_cast<ssize_t>(key.size()))
            error = EIO;
    }
    // Flushed before linking, so the key's name never appears over bytes that have not reached the
    // disk.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // link, unlike rename, fails with EEXIST when the key file exists, so a key another process
    // placed first is never replaced.
    if (error == 0 && ::link(temporary.c_str(), file.c_str()) != 0)
        error = errno;
    ::unlink(temporary.c_str());
    // Lost the race: the winner's key replaces the random one in key; if even that file is gone,
    // it is reported as missing.
    if (error == EEXIST) {
        if (!ReadKey(file, key))
            throw Exception(KeyFailure(file, ENOENT));
        return;
    }
    if (error != 0)
        throw Exception(KeyFailure(file, error));
}

} // namespace

std::filesystem::path DataProtectionKeyFile()
{
    if (!KeyFileOverride().empty())
        return KeyFileOverride();
    std::filesystem::path dataHome;
    // Only an absolute $XDG_DATA_HOME counts; an empty or relative one falls back to the home
    // folder.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        dataHome = xdg;
    else {
        std::filesystem::path home;
        if (const char* env = std::getenv("HOME"); env && *env)
            home = env;
        else if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir)
            home = user->pw_dir;
        if (home.empty())
            throw Exception("Domovský priečinok používateľa nie je známy: kľúč na ochranu hesla nemá kde byť.");
        dataHome = home / ".local" / "share";
    }
    return dataHome / "viverada" / "protection.key";
}

void SetDataProtectionKeyFile(std::filesystem::path file)
{
    KeyFileOverride() = std::move(file);
}

std::string ProtectData(std::string_view plain)
{
    RequireSodium();
    const auto file = DataProtectionKeyFile();
    KeyGuard guard;
    if (!ReadKey(file, guard.key))
        CreateKey(file, guard.key);

    // Layout: a 24-byte nonce, a 16-byte MAC, then the cipher text, as long as the text; five
    // bytes of text give 45.
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, guard.key.data());
    return sealed;
}

std::optional<std::string> UnprotectData(std::string_view protectedData)
{
    RequireSodium();
    constexpr std::size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    const auto file = DataProtectionKeyFile();
    KeyGuard guard;
    if (!ReadKey(file, guard.key))
        throw Exception("Kľúč na ochranu hesla " + file.string() + " chýba.");
    // Checked after the key is read, so a missing key throws even for input too short to hold
    // nonce and MAC (40 bytes).
    if (protectedData.size() < overhead)
        return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(protectedData.data());
    std::string plain(protectedData.size() - overhead, '\0');
    // The MAC is checked over everything after the nonce; a wrong key or any altered byte makes it
    // fail, giving nullopt rather than an exception.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   protectedData.size() - crypto_secretbox_NONCEBYTES, nonce, guard.key.data()) != 0)
        return std::nullopt;
    return plain;
}

namespace {

// The key of a purpose: never the protection key itself, which seals secrets.
void PurposeKey(std::string_view purpose, const Key& key, std::array<unsigned char, crypto_auth_KEYBYTES>& derived)
{
    static_assert(crypto_kdf_KEYBYTES == std::tuple_size_v<Key> && crypto_auth_KEYBYTES >= crypto_kdf_BYTES_MIN);
    // Exactly 8 characters, used as the derivation context, so each purpose gets its own key and a
    // tag made for one purpose fails under another.
    if (purpose.size() != crypto_kdf_CONTEXTBYTES)
        throw Exception("Neplatný účel overenia údajov.");
    char context[crypto_kdf_CONTEXTBYTES];
    std::copy(purpose.begin(), purpose.end(), context);
    crypto_kdf_derive_from_key(derived.data(), derived.size(), 1, context, key.data());
}

// The 32 bytes from crypto_auth become 64 hex digits; the buffer holds sodium_bin2hex's
// terminating zero, which is dropped afterwards.
std::string Tag(std::string_view purpose, std::string_view data, const Key& key)
{
    std::array<unsigned char, crypto_auth_KEYBYTES> derived{};
    PurposeKey(purpose, key, derived);
    std::array<unsigned char, crypto_auth_BYTES> tag{};
    crypto_auth(tag.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), derived.data());
    sodium_memzero(derived.data(), derived.size());
    std::string hex(tag.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), tag.data(), tag.size());
    hex.pop_back();
    return hex;
}

} // namespace

std::string AuthenticationTag(std::string_view purpose, std::string_view data)
{
    RequireSodium();
    const auto file = DataProtectionKeyFile();
    KeyGuard guard;
    if (!ReadKey(file, guard.key))
        CreateKey(file, guard.key);
    return Tag(purpose, data, guard.key);
}

bool IsAuthenticationTag(std::string_view purpose, std::string_view data, std::string_view tag)
{
    RequireSodium();
    KeyGuard guard;
    if (!ReadKey(DataProtectionKeyFile(), guard.key))
        return false;
    const std::string expected = Tag(purpose, data, guard.key);
    // Sizes are compared first because sodium_memcmp needs equal lengths; it then compares in time
    // independent of where the tags differ.
    return tag.size() == expected.size() && sodium_memcmp(tag.data(), expected.data(), tag.size()) == 0;
}

} // namespace platform
