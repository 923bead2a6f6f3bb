/*
 * Tests the platform's data protection. ProtectData and UnprotectData seal and open texts with a
 * key file, and AuthenticationTag and IsAuthenticationTag make and check tags under the same key.
 * The fixture points the key file into a scratch folder and sets the default back afterwards. The
 * tests cover key creation and permissions, and failures on foreign, damaged or short data. They
 * also cover a missing, short or partly read key, several processes creating the key at once, the
 * default key location taken from environment variables, and tags bound to purpose, data and key.
 */
#include "platform/DataProtection.h"
#include "platform/Exception.h"
#include "platform/FileSnapshot.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class DataProtection : public ::testing::Test {
protected:
    // The key path lies in folders that do not exist yet, so the first protection has to create
    // them.
    void SetUp() override { platform::SetDataProtectionKeyFile(folder / "keys" / "protection.key"); }
    // An empty path sets the key file back to its default.
    void TearDown() override { platform::SetDataProtectionKeyFile({}); }

    ScratchFolder folder;
};

// Sets an environment variable for one test and puts the old value back.
class EnvironmentValue {
public:
    // The name pointer is kept rather than copied, so it must outlive the object; a null value
    // unsets the variable.
    EnvironmentValue(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Puts back the earlier value, or removes the variable if there was none.
    ~EnvironmentValue()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST_F(DataProtection, RoundTripsAndCreatesPrivateKeyOnFirstUse)
{
    // The cases include an empty text, non-ASCII letters, an embedded zero byte and a long text.
    const std::string cases[] = {"heslo", "", "Ľadová kôra", std::string("a\0b", 3), std::string(500, 'x')};
    for (const auto& plain : cases) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(platform::UnprotectData(platform::ProtectData(plain)), plain);
    }
    // The first use created a 32-byte key readable by its owner only, in a folder only the owner
    // can enter.
    EXPECT_EQ(std::filesystem::file_size(folder / "keys" / "protection.key"), 32u);
    EXPECT_EQ(FileMode(folder / "keys" / "protection.key"), 0600u);
    EXPECT_EQ(FileMode(folder / "keys"), 0700u);
}

TEST_F(DataProtection, SameTextProtectsDifferentlyEachTime)
{
    const std::string first = platform::ProtectData("heslo");
    const std::string second = platform::ProtectData("heslo");
    // Two sealings of the same text differ, and the later one still opens.
    EXPECT_NE(first, second);
    EXPECT_EQ(platform::UnprotectData(second), "heslo");
}

TEST_F(DataProtection, DataFromAnotherKeyOrDamagedFailsCleanly)
{
    // A text sealed under another key file must not open under this one.
    platform::SetDataProtectionKeyFile(folder / "other.key");
    const std::string foreign = platform::ProtectData("heslo");
    platform::SetDataProtectionKeyFile(folder / "keys" / "protection.key");
    std::string tampered = platform::ProtectData("heslo");
    // Flipping the lowest bit of the last byte stands for damage; the result must be std::nullopt,
    // not an exception.
    tampered[tampered.size() - 1] ^= 1;

    EXPECT_EQ(platform::UnprotectData(foreign), std::nullopt);
    EXPECT_EQ(platform::UnprotectData(tampered), std::nullopt);
    EXPECT_EQ(platform::UnprotectData("short"), std::nullopt);
    EXPECT_EQ(platform::UnprotectData(""), std::nullopt);
}

TEST_F(DataProtection, MissingOrDamagedKeyThrows)
{
    // Unprotecting with no key file throws rather than returning std::nullopt, and it creates no
    // key.
    EXPECT_THROW(platform::UnprotectData(std::string(60, 'x')), platform::Exception);
    EXPECT_FALSE(std::filesystem::exists(folder / "keys" / "protection.key")); // unprotecting creates none

    std::filesystem::create_directories(folder / "keys");
    // A key file of the wrong length makes protection throw, and the file stays as it was.
    WriteBytes(folder / "keys" / "protection.key", "too short");
    EXPECT_THROW(platform::ProtectData("heslo"), platform::Exception);
    EXPECT_EQ(ReadBytes(folder / "keys" / "protection.key"), "too short"); // never replaced by a new key
}

// A key read cut short (a home folder on a share that reconnects) is not a damaged key: the
// share's error is told, and the key stays as it was, never replaced by a new one.
TEST_F(DataProtection, KeyReadCutShortIsToldAsTheReadsAndTheKeyStays)
{
    const std::filesystem::path key = folder / "keys" / "protection.key";
    const std::string sealed = platform::ProtectData("heslo");
    const std::string bytes = ReadBytes(key);
    ASSERT_EQ(bytes.size(), 32u);
    // Reset clears the read-cut hook when the test leaves, even through an unexpected exception.
    struct Reset {
        ~Reset() { platform::SetReadCut({}); }
    } reset;
    // The cut positions are an empty read, one byte, half the key, and one byte short of the 32.
    for (const std::uintmax_t at : {0u, 1u, 16u, 31u}) {
        SCOPED_TRACE("cut after " + std::to_string(at) + " bytes");
        // The hook cuts reads of the key path only, after the given number of bytes.
        platform::SetReadCut([&](const std::filesystem::path& path) {
            return path == key ? std::optional<std::uintmax_t>(at) : std::nullopt;
        });
        // Both opening and sealing must throw, with a message naming the key path and using the
        // shared-folder wording rather than the damaged-key wording.
        for (const auto& use : {std::function<void()>([&] { platform::UnprotectData(sealed); }),
                                std::function<void()>([] { platform::ProtectData("heslo"); })}) {
            try {
                use();
                ADD_FAILURE() << "a key read in part was used";
            } catch (const platform::Exception& failure) {
                const std::string told = failure.what();
                EXPECT_NE(told.find(key.string()), std::string::npos) << told;
                EXPECT_NE(told.find("zdieľaný priečinok"), std::string::npos) << told;
                EXPECT_EQ(told.find("poškodený"), std::string::npos) << told;
            }
        }
        platform::SetReadCut({});
        // With the hook cleared the key has its old bytes, and the final check shows the text
        // sealed earlier still opens.
        EXPECT_EQ(ReadBytes(key), bytes);
    }
    EXPECT_EQ(platform::UnprotectData(sealed), "heslo");
}

TEST_F(DataProtection, KeyThatCannotBeCreatedThrows)
{
    // A regular file where the key's folder should be makes creating the key fail with an
    // exception.
    WriteBytes(folder / "file", "");
    platform::SetDataProtectionKeyFile(folder / "file" / "protection.key");
    EXPECT_THROW(platform::ProtectData("heslo"), platform::Exception);
}

TEST_F(DataProtection, CopiesStartingTogetherEndUpWithOneKey)
{
    // Each child protects a text with a key file that does not exist yet; all must share one key.
    constexpr int children = 4;
    int pipes[children][2];
    pid_t pids[children];
    // Each child gets its own pipe; the parent closes the write ends so its reads see end of file
    // once the child exits.
    for (int i = 0; i < children; ++i) {
        ASSERT_EQ(::pipe(pipes[i]), 0);
        pids[i] = ::fork();
        ASSERT_GE(pids[i], 0);
        if (pids[i] == 0) {
            std::string blob;
            // A child swallows exceptions and sends an empty blob, which then fails to open in the
            // parent; _exit leaves the child without running the test framework's cleanup.
            try {
                blob = platform::ProtectData("heslo " + std::to_string(i));
            } catch (...) {
            }
            (void)!::write(pipes[i][1], blob.data(), blob.size());
            ::_exit(0);
        }
        ::close(pipes[i][1]);
    }
    for (int i = 0; i < children; ++i) {
        SCOPED_TRACE(i);
        std::string blob;
        char buffer[256];
        pollfd wait{pipes[i][0], POLLIN, 0};
        // Poll waits up to ten seconds for each read, so a hung child cannot stall the test.
        while (::poll(&wait, 1, 10000) == 1) {
            const ssize_t n = ::read(pipes[i][0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            blob.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipes[i][0]);
        ::waitpid(pids[i], nullptr, 0);
        // Every child's text opens under the one key left in the folder, so all the children
        // sealed with the same key.
        EXPECT_EQ(platform::UnprotectData(blob), "heslo " + std::to_string(i));
    }
    const std::vector<std::string> names = FileNames(folder / "keys");
    EXPECT_EQ(names, std::vector<std::string>{"protection.key"}); // no temporary key left
}

TEST(DataProtectionKeyFile, LiesUnderTheUsersDataFolder)
{
    {
        // An absolute XDG_DATA_HOME is used as the base; when it is unset or relative, the path
        // falls back to .local/share under HOME, in both cases inside the program's own folder.
        EnvironmentValue xdg("XDG_DATA_HOME", "/data/home");
        EXPECT_EQ(platform::DataProtectionKeyFile(), "/data/home/viverada/protection.key");
    }
    EnvironmentValue home("HOME", "/home/uctovnik");
    {
        EnvironmentValue xdg("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(platform::DataProtectionKeyFile(), "/home/uctovnik/.local/share/viverada/protection.key");
    }
    {
        EnvironmentValue xdg("XDG_DATA_HOME", "relative/ignored");
        EXPECT_EQ(platform::DataProtectionKeyFile(), "/home/uctovnik/.local/share/viverada/protection.key");
    }
}

// A tag vouches for its purpose, its data and this key only; with no key nothing was vouched for.
TEST_F(DataProtection, AuthenticationTagVouchesForItsDataUnderThisKeyOnly)
{
    // Before any key exists, no tag checks out.
    EXPECT_FALSE(platform::IsAuthenticationTag("crednote", "D-5", std::string(64, '0'))) << "no key yet";
    const std::string tag = platform::AuthenticationTag("crednote", "D-5");
    // A tag is 64 characters long and is the same for the same purpose and data under one key;
    // another purpose, other data, a shortened tag or an empty one all fail.
    EXPECT_EQ(tag.size(), 64u);
    EXPECT_EQ(platform::AuthenticationTag("crednote", "D-5"), tag);
    EXPECT_TRUE(platform::IsAuthenticationTag("crednote", "D-5", tag));
    EXPECT_FALSE(platform::IsAuthenticationTag("crednote", "D-6", tag));
    EXPECT_FALSE(platform::IsAuthenticationTag("received", "D-5", tag));
    EXPECT_FALSE(platform::IsAuthenticationTag("crednote", "D-5", tag.substr(1)));
    EXPECT_FALSE(platform::IsAuthenticationTag("crednote", "D-5", ""));
    // Under another key file the same input gives another tag, and the old tag fails.
    platform::SetDataProtectionKeyFile(folder / "other.key");
    EXPECT_NE(platform::AuthenticationTag("crednote", "D-5"), tag);
    EXPECT_FALSE(platform::IsAuthenticationTag("crednote", "D-5", tag));
}
