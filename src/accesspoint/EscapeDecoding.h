#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

// The escapes a server may write a text with, decoded: JSON's and the logs' backslash escapes,
// percent-encoding, HTML character references and quoted-printable; once, or twice for a text
// that quotes an escaped one.
namespace escapes {

// The bytes one escape or character of a text stands for.
struct TUnit {
    std::size_t length = 1; // bytes of the text it takes
    std::uint8_t count = 0;
    char bytes[4] = {};
};

// What the text at `at` stands for: an escape of JSON or of the logs, a percent-encoded byte, an
// HTML character reference ("&#NN" also without ";"), with `quotedPrintable` a quoted-printable
// byte or soft line break (standing for nothing), or else the byte itself.
TUnit DecodeUnit(std::string_view text, std::size_t at, bool quotedPrintable = false);

// A byte that may begin an escape: "%", "\\", "&" or "=".
bool IsEscapeStart(char c);

// The longest escape, in bytes it takes, that a byte decoded once may begin ("\ud83d\ude00").
inline constexpr std::size_t kEscapeWindow = 16;

// One byte a text stands for and the stretch of the text [start, end) it comes from.
struct TItem {
    char byte = 0;
    std::size_t start = 0;
    std::size_t end = 0;
};

// The bytes a text stands for with its escapes (quoted-printable included) decoded once.
class TOnceDecoded {
public:
    explicit TOnceDecoded(std::string_view text) : text_(text) {}

    // The next byte; false at the end of the text.
    bool Next(TItem& item)
    {
        while (next_ == unit_.count) {
            if (at_ >= text_.size())
                return false;
            start_ = at_;
            unit_ = DecodeUnit(text_, at_, true);
            at_ += unit_.length;
            next_ = 0;
        }
        item = {unit_.bytes[next_++], start_, at_};
        return true;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t start_ = 0;
    TUnit unit_{0, 0, {}};
    std::uint8_t next_ = 0;
};

// The same bytes with their escapes decoded once more: what a server wrote encoded twice.
class TTwiceDecoded {
public:
    explicit TTwiceDecoded(std::string_view text) : once_(text) {}

    // The next byte; false at the end of the text.
    bool Next(TItem& item);

private:
    bool Fill(std::size_t count);

    TOnceDecoded once_;
    std::deque<TItem> ahead_;
    TItem out_[4];
    std::uint8_t count_ = 0;
    std::uint8_t next_ = 0;
};

// Whether `c`, which the text stands for just before `next`, begins an escape once what follows
// it is decoded too: the text then holds something encoded twice, or quoted-printable.
bool BeginsEscapeOnceDecoded(std::string_view text, char c, std::size_t next);

} // namespace escapes
