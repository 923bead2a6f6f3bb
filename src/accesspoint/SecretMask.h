#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TMaskScan;

// What stands in a masked text where a secret stood.
inline constexpr const char* kSecretMask = "***";

// Secrets shorter than this (in bytes, blanks and "+" left out) are masked only where they stand
// as a whole word: masked everywhere, a password of one letter would blank out that letter in
// every text.
inline constexpr std::size_t kShortSecretLength = 4;

// A set of secrets compiled once for masking them in any number of texts, in every form a server
// may quote them in: as written; escaped for JSON ("\/", "\uXXXX" and "\xXX" included),
// percent-encoded (with "+" for a blank), written with HTML entities ("&#NN" without ";" too) or as
// quoted-printable (soft line breaks included), in any mix and case, and any of these encoded
// twice; in Latin-1; in Base64 (standard or URL-safe, on its own or inside a longer Base64 text);
// and with blanks or line breaks (real, or written as "\r", "\n", "\t") inserted anywhere. A secret
// that ends in "=" is also found without its last one or two (read twice, an "=" before a line
// break is a soft line break), and a soft line break right after a masked stretch is masked with
// it, its line break kept. A form shorter than kShortSecretLength is masked only between
// characters that are no letters or digits. Of a secret longer than 64 KiB only the first 64 KiB
// are looked for.
// Masking takes one pass over the text, two when it holds something encoded twice or
// quoted-printable; linear in its length.
class TSecretMask {
public:
    TSecretMask() = default;
    // Empty secrets are left out. Pass "user:password" too for the Basic form of a login.
    explicit TSecretMask(const std::vector<std::string>& secrets);

    // The text with every stretch that holds a secret in any form replaced by kSecretMask;
    // stretches that touch or overlap become one mask.
    std::string Mask(std::string_view text) const;

    // The first `limit` bytes of the text masked by all the masks at once; a secret that a cut
    // goes through is masked up to the cut.
    static std::string MaskWith(std::string_view text, const std::vector<const TSecretMask*>& masks,
                                std::size_t limit = std::string_view::npos);

    bool Empty() const { return nodes_.size() <= 1; }

private:
    friend class TMaskScan;

    struct Node {
        std::int32_t fail = 0;
        std::uint32_t firstEdge = 0;
        std::uint32_t edgeCount = 0;
        std::uint32_t longest = 0;    // longest whole pattern ending here; 0: none
        std::uint32_t depth = 0;      // bytes from the root
        std::uint8_t shortLengths = 0; // bit n: a short pattern of n bytes ends here
    };
    struct Edge {
        std::uint8_t byte = 0;
        std::int32_t target = 0;
    };

    void Build(const std::vector<std::string>& patterns);
    std::int32_t Step(std::int32_t state, std::uint8_t byte) const;

    std::vector<Node> nodes_;
    std::vector<Edge> edges_;
    std::int32_t root_[256] = {}; // the root's transitions, every byte
    std::uint64_t starts_[4] = {}; // bit per byte a pattern starts with
    std::size_t maxLength_ = 0;
};

// The text with the secrets masked as TSecretMask masks them.
std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets);

// Keeps a token a login gave among the secrets MaskOutsideText masks: the latest
// kRememberedTokens of them, so that a text quoting one is masked when it is logged or shown
// after its call ended. The token is used for nothing else.
void RememberToken(const std::string& token);
inline constexpr std::size_t kRememberedTokens = 8;

// The one filter every text from outside passes before it is logged, stored or shown: masks
// CurrentSender's API password (and "user:password") as it is now and the remembered tokens.
// A new token costs the masking only itself: the password's forms are compiled once.
std::string MaskOutsideText(std::string_view text);

// The first `bytes` bytes of the text masked as MaskOutsideText masks them; a secret the cut goes
// through is masked up to the cut, and an escape it goes through is still read.
std::string MaskOutsideTextStart(std::string_view text, std::size_t bytes);
