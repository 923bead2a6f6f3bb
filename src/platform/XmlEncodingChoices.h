#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// What a UTF-8 sequence of two or three bytes under an 8-bit encoding is taken for, by its bytes
// and the kinds of character just before and after it (EncodingSequenceKey). Made by
// tools/encoding-sweep from word forms and word ends before signs written honestly in the
// encoding, and from letters and signs pasted into it in UTF-8: no other source writes it.
enum class SequenceChoice : std::uint8_t {
    Unseen = 0, // neither written by an honest word nor by a pasted letter: either may be meant
    Honest = 1, // only honest words write it: read as declared
    Utf8 = 2,   // only a pasted letter or sign writes it
    Both = 3,   // both do: either reading may be meant
};

// Sorted entries, each a key shifted left by two bits with its SequenceChoice in those bits.
extern const std::uint32_t kEncodingSequenceChoices[];
extern const std::size_t kEncodingSequenceChoiceCount;

} // namespace platform
