#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The key this installation's claim notes (LeftClaims.h) and records of received documents
// (ReceivedStore.h) are authenticated with: 32 random bytes
// that only this user may read, since whoever knows them can write notes this program acts on.
// Never in the work folders, which others can write to, and never shown.

using TClaimKey = std::array<unsigned char, 32>;

// Keys, wiped from memory when they go.
class TClaimKeys {
public:
    TClaimKeys() = default;
    ~TClaimKeys();
    TClaimKeys(const TClaimKeys&) = delete;
    TClaimKeys& operator=(const TClaimKeys&) = delete;

    std::vector<TClaimKey>& Keys() { return keys_; }
    const std::vector<TClaimKey>& Keys() const { return keys_; }

private:
    std::vector<TClaimKey> keys_;
};

// The key's file beside the executable, where it is kept wherever that folder keeps file modes.
std::filesystem::path ClaimKeyPath();

// The key's file in the user's own folder ($XDG_STATE_HOME, by default ~/.local/state, then
// "viverada"), where it is kept when the executable's folder keeps no file modes (FAT, a FUSE or
// desktop share): named after the executable's folder, so that two installations keep two keys
// and a restart finds the same one. Stored name; do not rename. Throws platform::Exception when
// there is no home folder.
std::filesystem::path PrivateClaimKeyPath();

// Reads this installation's key into `keys` (as its only key), making it where there is none:
// beside the executable, or in the private folder where the executable's folder keeps no file
// modes. Its own key that others may read is set back to 0600 first. Throws
// platform::Exception, saying what the user can do, when the key found is no key of this
// installation or none can be made or kept private: nothing may then be claimed.
void ReadOrMakeClaimKey(TClaimKeys& keys);

// The keys of this installation that can be read now, beside the executable and in the private
// folder, none made; notes written under either are this installation's. Never throws.
void ReadClaimKeys(TClaimKeys& keys);

// The MAC (crypto_auth) of `text` under `key`, in lower-case hex.
std::string ClaimMacOf(std::string_view text, const TClaimKey& key);
// True when `mac` (hex) is the MAC of `text` under one of `keys`.
bool ClaimMacVerifies(std::string_view text, std::string_view mac, const TClaimKeys& keys);

// Test seam for a file system that shows fixed modes (FAT, a FUSE share): called with each key
// file and the private folder before its mode is looked at; true makes it show 0755 whatever
// chmod did, as such a file system does. Empty (the default): modes as they are.
using TFixedModes = std::function<bool(const std::filesystem::path& path)>;
void SetFixedModes(TFixedModes fixed);
