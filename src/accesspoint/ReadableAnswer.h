#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The most lines, and the most bytes of one line, that ReadableAnswerLines gives: a notice quotes
// what a person would read on an error page, not the page.
inline constexpr std::size_t kReadableAnswerLines = 8;
inline constexpr std::size_t kReadableLineBytes = 200;

// An access point's answer as a person reads it, masked (MaskOutsideText): a page of markup
// (a proxy's, a gateway's) as its visible text, without tags, scripts, styles and comments, its
// common entities decoded; any other answer as it stands. Blanks are collapsed, control characters
// become blanks, empty lines are left out; at most kReadableAnswerLines lines of at most
// kReadableLineBytes bytes (no UTF-8 character split), "…" marking a cut. Empty for an answer
// with nothing to read.
std::vector<std::string> ReadableAnswerLines(std::string_view answer);
