/*
 * Rewrites text byte by byte into one file-name component, turning separators, control bytes and
 * any dot right after another dot into "_", and tests whether a text already has that form.
 */
#include "platform/SafeFileName.h"

namespace platform {

std::string SafeFileNameComponent(std::string_view text)
{
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0xC2 && i + 1 < text.size()) {
            // U+0080..U+009F, the C1 controls, in UTF-8.
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                safe += '_';
                ++i;
                continue;
            }
        }
        const bool control = byte < 0x20 || byte == 0x7F;
        const bool separator = byte == '/' || byte == '\\';
        // Checks the output built so far, so a run of dots keeps only its first: ".." gives "._"
        // and "a/../b" gives "a_.__b".
        const bool secondDot = byte == '.' && !safe.empty() && safe.back() == '.';
        safe += control || separator || secondDot ? '_' : static_cast<char>(byte);
    }
    if (safe == ".")
        safe = "_";
    return safe;
}

bool IsSafeFileNameComponent(std::string_view text)
{
    // A text is safe when the rewrite leaves it unchanged; "" also maps to itself, so it needs its
    // own check.
    return !text.empty() && SafeFileNameComponent(text) == text;
}

} // namespace platform
