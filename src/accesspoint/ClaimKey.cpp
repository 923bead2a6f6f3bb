#include "accesspoint/ClaimKey.h"

#include "accesspoint/FileSteps.h"
#include "platform/Digest.h"
#include "platform/Exception.h"
#include "platform/ExecutablePath.h"
#include "platform/FileDescriptor.h"
#include "platform/Sodium.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(std::tuple_size_v<TClaimKey> == crypto_auth_KEYBYTES);

namespace {

TFixedModes& FixedModes()
{
    static TFixedModes fixed;
    return fixed;
}

// fstat of the open `file`, its mode as a file system with fixed modes shows it. 0, else the errno.
int LookAt(int fd, const std::filesystem::path& file, struct stat& info)
{
    if (::fstat(fd, &info) != 0)
        return errno;
    if (FixedModes() && FixedModes()(file))
        info.st_mode = (info.st_mode & S_IFMT) | 0755;
    return 0;
}

// fchmod, doing nothing where the file system shows fixed modes.
void SetMode(int fd, const std::filesystem::path& file, mode_t mode)
{
    if (FixedModes() && FixedModes()(file))
        return;
    // A refusal (FAT, mounted without "quiet") shows at the look that follows.
    (void)::fchmod(fd, mode);
}

// True when the open `file` is its owner's alone now: as it was found or made, or once set back
// to `mode`. Judged by two looks, before and after the setting back, since a file system that
// shows fixed modes (FAT, a FUSE or desktop share) accepts chmod and changes nothing.
bool MadePrivate(int fd, const std::filesystem::path& file, mode_t mode)
{
    struct stat info {};
    if (LookAt(fd, file, info) != 0)
        return false;
    if ((info.st_mode & 077) == 0)
        return true;
    SetMode(fd, file, mode);
    return LookAt(fd, file, info) == 0 && (info.st_mode & 077) == 0;
}

const char* const kRemoveAdvice = " Po jeho odstránení program vytvorí nový.";

[[noreturn]] void KeyFails(const std::filesystem::path& file, const std::string& why)
{
    throw platform::Exception("Kľúč na overenie poznámok k presunom " + file.string() + " nie je možné použiť: " + why);
}

// A failure of the system, with what the user can look at.
[[noreturn]] void KeyFails(const std::filesystem::path& file, int error)
{
    KeyFails(file, std::string(std::strerror(error)) + ". Skontrolujte, či do priečinka " + file.parent_path().string() +
                       " môžete zapisovať.");
}

// Neither the program's folder nor the private one keeps a file its owner's alone.
[[noreturn]] void NoFolderKeepsModes(const std::filesystem::path& file)
{
    KeyFails(file, "priečinok programu " + platform::ExecutableDir().string() + " ani priečinok " +
                       file.parent_path().string() +
                       " neudrží súbor len pre vás (nastavenie práv tam nemá účinok), takže kľúč by mohli čítať aj "
                       "iní. Nastavte premennú XDG_STATE_HOME na priečinok na disku, ktorý práva súborov udrží, "
                       "alebo presuňte program do takého priečinka.");
}

enum class TLook {
    Missing, // nothing under the name
    Used,    // the key read
    NoModes, // this installation's key, but its folder keeps no modes: others may read it
};

// Reads the key in `file`. Throws platform::Exception when the name holds anything but a key this
// installation made: never a link followed or a FIFO waited on, nor a key made by someone else,
// since whoever knows it can write notes this program acts on. Its own key that others may read
// is set back to 0600 first.
TLook LookAtKey(const std::filesystem::path& file, TClaimKey& key)
{
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return TLook::Missing;
        KeyFails(file, errno);
    }
    if (!S_ISREG(info.st_mode))
        KeyFails(file, std::string("nie je to súbor.") + kRemoveAdvice);
    if (info.st_uid != ::geteuid())
        KeyFails(file, std::string("patrí inému používateľovi.") + kRemoveAdvice);
    if (static_cast<std::uintmax_t>(info.st_size) != key.size())
        KeyFails(file, std::string("je poškodený.") + kRemoveAdvice);
    const platform::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 && errno != ELOOP)
        KeyFails(file, errno);
    const std::string changed = "bol medzitým zmenený. Program ho pri ďalšej komunikácii skúsi použiť znova.";
    struct stat now {};
    if (fd.get() < 0 || ::fstat(fd.get(), &now) != 0 || now.st_dev != info.st_dev || now.st_ino != info.st_ino ||
        now.st_size != info.st_size)
        KeyFails(file, changed);
    if (!MadePrivate(fd.get(), file, 0600))
        return TLook::NoModes;
    std::size_t read = 0;
    while (read < key.size()) {
        const ssize_t n = ::pread(fd.get(), key.data() + read, key.size() - read, static_cast<off_t>(read));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            KeyFails(file, n < 0 ? std::string(std::strerror(errno)) : changed);
        read += static_cast<std::size_t>(n);
    }
    return TLook::Used;
}

// Makes the key in `file`: written and synced under a temporary name, given its name only while
// that is free, then the folder synced, so that a kill or a power cut leaves no key or the whole
// one, and no note is ever written under a key a power cut may still take. Where the folder takes
// no name that way (a share), the key is written under its name, made exclusively: one a kill cut
// short is refused until removed. Two copies making it at once end up with one key: the later
// reads the earlier's. Nothing is written where the new file does not stay its owner's alone:
// NoModes, and nothing is left there.
TLook MakeKey(const std::filesystem::path& file, TClaimKey& key)
{
    randombytes_buf(key.data(), key.size());
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    std::string temporary = file.string() + ".tmpXXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd >= 0 && !MadePrivate(fd, temporary, 0600)) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return TLook::NoModes;
    }
    int error = fd < 0 ? errno : WriteSyncedAndClose(fd, bytes);
    if (fd >= 0) {
        bool linked = false;
        if (error == 0)
            error = PlaceNoReplace(temporary, file, linked);
        if (error != 0 || linked)
            ::unlink(temporary.c_str());
    }
    if (error != 0 && error != EEXIST) {
        error = InjectedCallFault("open", file);
        const int direct = error != 0 ? -1 : ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (error == 0 && direct < 0)
            error = errno;
        if (direct >= 0 && !MadePrivate(direct, file, 0600)) {
            ::close(direct);
            ::unlink(file.c_str());
            return TLook::NoModes;
        }
        if (direct >= 0) {
            error = WriteSyncedAndClose(direct, bytes);
            if (error != 0)
                ::unlink(file.c_str());
        }
    }
    if (error == EEXIST) {
        const TLook look = LookAtKey(file, key);
        if (look == TLook::Missing)
            KeyFails(file, ENOENT);
        return look;
    }
    if (error != 0)
        KeyFails(file, error);
    SyncFolder(file.parent_path());
    return TLook::Used;
}

// The user's folder for state kept between runs: $XDG_STATE_HOME where set to an absolute path,
// else ~/.local/state.
std::filesystem::path StateHome()
{
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return state;
    std::string home;
    if (const char* value = std::getenv("HOME"); value && value[0] == '/')
        home = value;
    else if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir && user->pw_dir[0] == '/')
        home = user->pw_dir;
    if (home.empty())
        throw platform::Exception("Kľúč na overenie poznámok k presunom nie je kde uložiť: nie je známy domovský "
                                  "priečinok používateľa. Nastavte premennú HOME alebo XDG_STATE_HOME.");
    return std::filesystem::path(home) / ".local" / "state";
}

// Checks the private folder `folder` (made 0700 with what is missing above it when `make`):
// false when it is missing; throws platform::Exception, saying what to do, when it is anything
// but a folder of this user's alone: a link, someone else's, or one that keeps no modes.
bool CheckPrivateFolder(const std::filesystem::path& folder, bool make)
{
    const auto fails = [&](const std::string& why) {
        throw platform::Exception("Priečinok kľúča na overenie poznámok k presunom " + folder.string() +
                                  " nie je možné použiť: " + why);
    };
    if (make) {
        std::filesystem::path made;
        for (const auto& part : folder) {
            made /= part;
            if (::mkdir(made.c_str(), 0700) == 0)
                SyncFolder(made.parent_path());
            else if (errno != EEXIST)
                fails(std::string(std::strerror(errno)) + ". Skontrolujte, či do priečinka " + made.parent_path().string() +
                      " môžete zapisovať.");
        }
    }
    const platform::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT && !make)
            return false;
        if (errno == ELOOP || errno == ENOTDIR)
            fails("nie je to priečinok. Po jeho odstránení program vytvorí nový.");
        fails(std::string(std::strerror(errno)) + ".");
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        fails(std::string(std::strerror(errno)) + ".");
    if (info.st_uid != ::geteuid())
        fails("patrí inému používateľovi. Po jeho odstránení program vytvorí nový.");
    if (!MadePrivate(fd.get(), folder, 0700))
        NoFolderKeepsModes(folder / PrivateClaimKeyPath().filename());
    return true;
}

} // namespace

TClaimKeys::~TClaimKeys()
{
    for (TClaimKey& key : keys_)
        sodium_memzero(key.data(), key.size());
}

std::filesystem::path ClaimKeyPath()
{
    return platform::ExecutableDir() / "claimNotes.key";
}

std::filesystem::path PrivateClaimKeyPath()
{
    std::error_code error;
    std::filesystem::path installation = std::filesystem::weakly_canonical(platform::ExecutableDir(), error);
    if (error)
        installation = platform::ExecutableDir();
    return StateHome() / "viverada" / ("claimNotes-" + platform::Sha256Hex(installation.string()).substr(0, 32) + ".key");
}

void ReadOrMakeClaimKey(TClaimKeys& keys)
{
    platform::RequireSodium();
    keys.Keys().assign(1, TClaimKey{});
    TClaimKey& key = keys.Keys().front();
    const std::filesystem::path beside = ClaimKeyPath();
    const TLook look = LookAtKey(beside, key);
    if (look == TLook::Used)
        return;
    if (look == TLook::Missing) {
        // Where the program's folder keeps no modes, no key is ever left there: one in the private
        // folder tells so.
        try {
            const std::filesystem::path file = PrivateClaimKeyPath();
            if (CheckPrivateFolder(file.parent_path(), false) && LookAtKey(file, key) == TLook::Used)
                return;
        } catch (const platform::Exception&) {
            // Not this installation's place, or not usable: the key goes beside the executable.
        }
        if (MakeKey(beside, key) == TLook::Used)
            return;
    }
    // The program's folder keeps no modes: the key lives where the user's own files are private.
    const std::filesystem::path file = PrivateClaimKeyPath();
    CheckPrivateFolder(file.parent_path(), true);
    TLook own = LookAtKey(file, key);
    if (own == TLook::Missing)
        own = MakeKey(file, key);
    if (own != TLook::Used)
        NoFolderKeepsModes(file);
}

void ReadClaimKeys(TClaimKeys& keys)
{
    keys.Keys().clear();
    keys.Keys().reserve(2); // no copy of a key left behind by a reallocation
    try {
        platform::RequireSodium();
    } catch (const platform::Exception&) {
        return;
    }
    TClaimKey key{};
    try {
        if (LookAtKey(ClaimKeyPath(), key) == TLook::Used)
            keys.Keys().push_back(key);
    } catch (const platform::Exception&) {
    }
    try {
        const std::filesystem::path file = PrivateClaimKeyPath();
        if (CheckPrivateFolder(file.parent_path(), false) && LookAtKey(file, key) == TLook::Used)
            keys.Keys().push_back(key);
    } catch (const platform::Exception&) {
    }
    sodium_memzero(key.data(), key.size());
}

std::string ClaimMacOf(std::string_view text, const TClaimKey& key)
{
    unsigned char mac[crypto_auth_BYTES];
    crypto_auth(mac, reinterpret_cast<const unsigned char*>(text.data()), text.size(), key.data());
    std::string hex(2 * sizeof mac + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), mac, sizeof mac);
    hex.pop_back();
    return hex;
}

bool ClaimMacVerifies(std::string_view text, std::string_view mac, const TClaimKeys& keys)
{
    unsigned char bytes[crypto_auth_BYTES];
    std::size_t length = 0;
    if (mac.size() != 2 * sizeof bytes ||
        sodium_hex2bin(bytes, sizeof bytes, mac.data(), mac.size(), nullptr, &length, nullptr) != 0 || length != sizeof bytes)
        return false;
    return std::any_of(keys.Keys().begin(), keys.Keys().end(), [&](const TClaimKey& key) {
        return crypto_auth_verify(bytes, reinterpret_cast<const unsigned char*>(text.data()), text.size(), key.data()) == 0;
    });
}

void SetFixedModes(TFixedModes fixed)
{
    FixedModes() = std::move(fixed);
}
