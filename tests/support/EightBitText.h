#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <iconv.h>

// UTF-8 `text` written in an 8-bit `encoding` ("windows-1250", "ISO-8859-2"), as an exporter
// writes it; throws when a character has no byte there, so a table row cannot hold one by mistake.
inline std::string EightBitText(std::string_view text, const char* encoding)
{
    const iconv_t converter = ::iconv_open(encoding, "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("no converter to ") + encoding);
    std::string out(text.size(), '\0'); // never longer than the UTF-8
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* next = out.data();
    std::size_t outLeft = out.size();
    const std::size_t converted = ::iconv(converter, &in, &inLeft, &next, &outLeft);
    ::iconv_close(converter);
    if (converted == static_cast<std::size_t>(-1))
        throw std::runtime_error("'" + std::string(text) + "' has a character " + encoding + " lacks");
    out.resize(out.size() - outLeft);
    return out;
}
