/*
 * Tests the platform Base64 encoder and decoder. Any byte string, including the empty one, zero
 * bytes and all 256 values, must encode to one line and decode back to the same bytes. Decoding is
 * strict: it yields std::nullopt for wrong padding, stray bits, data after the end, blanks, line
 * breaks and characters outside the standard alphabet.
 */
#include "platform/Base64.h"

#include <gtest/gtest.h>

TEST(Base64, RoundTripsAnyBytes)
{
    std::string every;
    for (int b = 0; b < 256; ++b)
        every += static_cast<char>(b);
    const std::string cases[] = {"", "A", "AB", "ABC", "ABCD", std::string("\0\0\xFF", 3), every};
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        const std::string text = platform::Base64Encode(bytes);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(platform::Base64Decode(text), bytes);
    }
    EXPECT_EQ(platform::Base64Encode("ABC"), "QUJD");
    EXPECT_EQ(platform::Base64Encode("A"), "QQ==");
}

TEST(Base64, RejectsMalformedText)
{
    const char* cases[] = {
        "QQ",       // padding missing
        "QQ=",      // padding short
        "Q===",     // too much padding
        "QR==",     // leftover bits set
        "QQ==QQ==", // data after the end
        "Q Q==",    // blank inside
        "QQ==\n",   // line break after
        "QUJD-_",   // URL alphabet
        "@@@@",
        "QUJ",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(platform::Base64Decode(text), std::nullopt);
    }
}
