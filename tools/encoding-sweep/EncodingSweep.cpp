// Makes and checks the table by which a UTF-8 sequence under an 8-bit encoding is taken for pasted
// UTF-8 or for honest text (src/platform/XmlEncodingChoices.cpp). See README.md beside this file.
#include "platform/TextEncoding.h"
#include "platform/XmlEncoding.h"
#include "platform/XmlEncodingChoices.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::EightBitTable;

const char* const kEncodings[] = {"windows-1250", "ISO-8859-2", "windows-1252", "ISO-8859-1"};

// Honest 8-bit text before a field, which is no UTF-8: the document then mixes.
const char* const kMixedBefore[] = {"Ko\x9A" "ice", "Ko\xB9" "ice", "Stra\xDF" "e", "Stra\xDF" "e"};

std::u32string Decode(std::string_view text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const int length = platform::DecodeUtf8At(text, i, cp);
        if (length == 0) {
            out.push_back(0xFFFD);
            ++i;
        } else {
            out.push_back(cp);
            i += static_cast<std::size_t>(length);
        }
    }
    return out;
}

std::string Encode(const std::u32string& text)
{
    std::string out;
    for (const char32_t cp : text)
        platform::AppendUtf8(out, cp);
    return out;
}

// What the sweep knows of a character past ASCII, from characters.tsv beside this file (made once
// from ICU and CLDR, so no PC's C library decides what is swept).
struct Character {
    std::string category; // "Lu", "Mn"...; "" where unassigned
    std::string scripts;  // "Latn", "Arab Syrc"...
    char32_t small = 0;   // 0 where none
    char32_t capital = 0;
    int exemplar = 0; // 1: a letter of a living language's alphabet, 2: its punctuation (CLDR's exemplars),
                      // 3: a mark such a letter decomposes into
    char letterCase = 0; // 's' lowercase, 'c' uppercase (ª and º are small letters too)
};

const Character& CharacterOf(char32_t cp)
{
    static const std::vector<Character> characters = [] {
        std::vector<Character> all(0x10000);
        for (char32_t c = U'A'; c <= U'Z'; ++c)
            all[c] = {"Lu", "Latn", c + 32, 0, 1, 'c'};
        for (char32_t c = U'a'; c <= U'z'; ++c)
            all[c] = {"Ll", "Latn", 0, c - 32, 1, 's'};
        std::ifstream in(ENCODING_SWEEP_CHARACTERS);
        if (!in)
            throw std::runtime_error("cannot read " + std::string(ENCODING_SWEEP_CHARACTERS));
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line.front() == '#')
                continue;
            std::vector<std::string> fields;
            std::istringstream row(line);
            for (std::string field; std::getline(row, field, '\t');)
                fields.push_back(field);
            fields.resize(7);
            const auto hex = [](const std::string& text) { return text.empty() ? char32_t(0) : char32_t(std::stoul(text, nullptr, 16)); };
            all.at(hex(fields.at(0))) = {fields.at(1), fields.at(2), hex(fields.at(3)), hex(fields.at(4)), std::stoi(fields.at(5)),
                                              fields.at(6).empty() ? '\0' : fields.at(6)[0]};
        }
        return all;
    }();
    static const Character none;
    return cp < characters.size() ? characters[cp] : none;
}

// Whether an ASCII letter and a combining mark after it write a letter of a living language's
// alphabet in decomposed form ("A" and a ring are "Å"), from decomposed.tsv beside this file (made
// once from CLDR's exemplars).
bool DecomposedLetter(char32_t letter, char32_t mark)
{
    static const std::set<std::pair<char32_t, char32_t>> pairs = [] {
        std::set<std::pair<char32_t, char32_t>> all;
        std::ifstream in(ENCODING_SWEEP_DECOMPOSED);
        if (!in)
            throw std::runtime_error("cannot read " + std::string(ENCODING_SWEEP_DECOMPOSED));
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line.front() == '#')
                continue;
            all.emplace(static_cast<unsigned char>(line.front()), char32_t(std::stoul(line.substr(2), nullptr, 16)));
        }
        return all;
    }();
    return pairs.contains({letter, mark});
}

bool IsLetter(char32_t cp)
{
    return CharacterOf(cp).category.starts_with('L');
}

bool IsMark(char32_t cp)
{
    return CharacterOf(cp).category.starts_with('M');
}

char32_t Upper(char32_t cp)
{
    const char32_t capital = CharacterOf(cp).capital;
    return capital ? capital : cp;
}

char32_t Lower(char32_t cp)
{
    const char32_t small = CharacterOf(cp).small;
    return small ? small : cp;
}

// An 8-bit encoding's bytes for characters; Romanian ș and ț with a comma below are written with a
// cedilla where the encoding lacks them, as exporters do.
struct Writer {
    EightBitTable table{};
    std::map<char32_t, char> bytes;

    std::optional<std::string> Write(const std::u32string& text) const
    {
        std::string out;
        for (char32_t cp : text) {
            if (cp < 0x80) {
                out.push_back(static_cast<char>(cp));
                continue;
            }
            auto found = bytes.find(cp);
            if (found == bytes.end()) {
                const std::map<char32_t, char32_t> cedilla = {{0x0219, 0x015F}, {0x021B, 0x0163}, {0x0218, 0x015E}, {0x021A, 0x0162}};
                const auto other = cedilla.find(cp);
                if (other != cedilla.end())
                    found = bytes.find(other->second);
                if (found == bytes.end())
                    return std::nullopt;
            }
            out.push_back(found->second);
        }
        return out;
    }
};

std::vector<Writer> MakeWriters()
{
    std::vector<Writer> writers;
    for (const char* name : kEncodings) {
        Writer writer;
        writer.table = platform::EightBitCharacterTable(name).value();
        for (int byte = 0x80; byte <= 0xFF; ++byte)
            if (writer.table[byte - 0x80] != platform::kNoCharacter && !platform::IsControlCharacter(writer.table[byte - 0x80]))
                writer.bytes.emplace(writer.table[byte - 0x80], static_cast<char>(byte));
        writers.push_back(writer);
    }
    return writers;
}

struct Context {
    const char* name;
    std::u32string before;
    std::u32string after;
};

// Where honest words stand: alone, beside a no-break space (and whatever follows it), in quotes,
// beside dashes, digits and punctuation.
std::vector<Context> HonestContexts()
{
    return {
        {"alone", U"", U""},
        {"after no-break space", U"5\u00a0", U""},
        {"before no-break space and digit", U"", U"\u00a05"},
        {"before no-break space and word", U"", U"\u00a0a"},
        {"before no-break space and capital", U"", U"\u00a0A"},
        {"before no-break space and dash", U"", U"\u00a0\u2013 "},
        {"before no-break space and hyphen", U"", U"\u00a0- "},
        {"before no-break space", U"", U"\u00a0"},
        {"before no-break space and bracket", U"", U"\u00a0("},
        {"before no-break space and sign", U"", U"\u00a0§"},
        {"before no-break spaces", U"", U"\u00a0\u00a0"},
        {"before no-break space and small letter", U"", U"\u00a0ä"},
        {"before no-break space and capital letter", U"", U"\u00a0Ä"},
        {"low-high quotes", U"\u201e", U"\u201c"},
        {"low-high single quotes", U"\u201a", U"\u2018"},
        {"Polish quotes", U"\u201e", U"\u201d"},
        {"English quotes", U"\u201c", U"\u201d"},
        {"single quotes", U"\u2018", U"\u2019"},
        {"guillemets inward", U"\u00bb", U"\u00ab"},
        {"guillemets outward", U"\u00ab", U"\u00bb"},
        {"single guillemets", U"\u203a", U"\u2039"},
        {"ASCII quotes", U"\"", U"\""},
        {"before spaced dash", U"", U" \u2013 "},
        {"after spaced dash", U" \u2013 ", U""},
        {"before dash", U"", U"\u2013"},
        {"after dash", U"\u2013", U""},
        {"before em dash", U"", U"\u2014"},
        {"after em dash", U"\u2014", U""},
        {"after digits", U"12", U""},
        {"before digits", U"", U"12"},
        {"full stop", U"", U"."},
        {"comma", U"", U","},
        {"colon", U"", U":"},
        {"semicolon", U"", U";"},
        {"exclamation", U"", U"!"},
        {"question", U"", U"?"},
        {"brackets", U"(", U")"},
        {"slash", U"", U"/"},
        {"hyphen", U"", U"-"},
        {"ellipsis", U"", U"\u2026"},
        {"degree", U"", U"\u00b0"},
    };
}

// Every letter of Latin script in Latin-1 Supplement, Latin Extended-A and -B, the Welsh and
// Vietnamese ones of Latin Extended Additional, and those of Greek, Cyrillic, Armenian, Hebrew and
// Arabic, small and capital: a name of any customer's language may be pasted. A letter whose case
// is ASCII (Turkish İ, ı) or none stands for both. (The rest of Latin Extended Additional, letters
// of transliteration, is left out: in ISO-8859-2 it reads as Slovak "áš" before ť or ľ.)
std::vector<std::pair<char32_t, char32_t>> Letters()
{
    std::set<std::pair<char32_t, char32_t>> pairs;
    const std::pair<char32_t, char32_t> ranges[] = {{0x00C0, 0x024F}, {0x1E80, 0x1E85}, {0x1E9E, 0x1E9E},
                                                    {0x1EA0, 0x1EF9}, {0x0386, 0x03CE},
                                                    {0x0400, 0x045F}, {0x0490, 0x0491}, {0x0531, 0x0587},
                                                    {0x05D0, 0x05EA}, {0x0620, 0x064A}};
    for (const auto& [first, last] : ranges)
        for (char32_t cp = first; cp <= last; ++cp) {
            if (cp == U'×' || cp == U'÷' || !IsLetter(cp))
                continue;
            const char32_t small = Lower(cp), capital = Upper(cp);
            if (small != cp)
                pairs.emplace(small >= 0x80 ? small : cp, cp);
            else
                pairs.emplace(cp, capital >= 0x80 ? capital : cp);
        }
    pairs.erase({U'ß', U'ß'});
    pairs.emplace(U'ß', U'ẞ');
    return {pairs.begin(), pairs.end()};
}

// Signs: Latin-1's but the Spanish ordinals, the typographer's, "à" of "3 ks à 5,00" and a few
// more an invoice holds.
std::vector<char32_t> Signs()
{
    std::vector<char32_t> signs;
    for (char32_t cp = 0xA0; cp <= 0xBF; ++cp)
        if (cp != 0xAA && cp != 0xBA)
            signs.push_back(cp);
    for (const char32_t cp : {U'×', U'÷', U'à', U'€', U'„', U'“', U'”', U'‚', U'‘', U'’', U'–', U'—', U'…', U'•', U'‰', U'™',
                              U'†', U'‹', U'›', U'ˇ', U'˘', U'˙', U'˛', U'˝', U'№', U'′', U'″'})
        signs.push_back(cp);
    return signs;
}

// Where pasted letters and signs stand: alone, at the start, inside and at the end of a word, in
// each case; beside digits and signs.
struct LetterShapes {
    std::set<std::pair<char32_t, char32_t>> pairs; // letters past ASCII side by side in a form
    std::set<char32_t> endingTwoLetters;           // letters past ASCII ending a form of two letters ("fő")
};

// A word around `letter` written in its script: a letter of another script stands among letters of
// its own, not among ASCII ones ("ab" + "ب" is "اب" + "ب").
std::u32string InScriptOf(char32_t letter, const std::u32string& word)
{
    const std::u32string latin = U"abcdABCD";
    const std::u32string own = letter >= 0x0370 && letter <= 0x03FF   ? U"αβγδΑΒΓΔ"
                               : letter >= 0x0400 && letter <= 0x04FF ? U"абвгАБВГ"
                               : letter >= 0x0530 && letter <= 0x058F ? U"աբգդԱԲԳԴ"
                               : letter >= 0x0590 && letter <= 0x05FF ? U"אבגדאבגד"
                               : letter >= 0x0600 && letter <= 0x06FF ? U"ابتثابتث"
                                                                      : latin;
    std::u32string out = word;
    for (char32_t& cp : out)
        if (const auto at = latin.find(cp); at != std::u32string::npos)
            cp = own[at];
    return out;
}

// Words of pasted letters only, or (`withSigns`) also signs alone and beside them.
std::vector<std::u32string> PastedWords(const LetterShapes& shapes, bool withSigns = true)
{
    const std::vector<std::pair<char32_t, char32_t>> letters = Letters();
    std::vector<std::u32string> words;
    for (const auto& [s, c] : letters) {
        const std::u32string S(1, s), C(1, c);
        for (const std::u32string& word :
             {S, S + U"ab", U"a" + S + U"b", U"ab" + S + U"cd", U"a" + S, U"ab" + S,       // lower
              C, C + U"ab", U"A" + S + U"b", U"Ab" + S + U"cd", U"Ab" + S,                 // Title
              C + U"AB", U"A" + C + U"B", U"AB" + C + U"CD", U"A" + C, U"AB" + C,          // UPPER
              U"12" + S, S + U"12", U"1" + S + U"2", U"12" + C, C + U"12", U"1" + C + U"2"}) // digits
            words.push_back(InScriptOf(s, word));
        if (shapes.endingTwoLetters.contains(s))
            words.push_back(InScriptOf(s, U"A" + S));
    }
    if (!withSigns) {
        for (const auto& [s, c] : letters)
            for (const auto& [t, d] : letters)
                if (shapes.pairs.contains({s, t}))
                    for (const std::u32string& word : {std::u32string{U'a', s, t, U'b'}, std::u32string{U'A', c, d, U'B'},
                                                       std::u32string{U'A', U'B', c, d}, std::u32string{c, d}})
                        words.push_back(word);
        std::sort(words.begin(), words.end());
        words.erase(std::unique(words.begin(), words.end()), words.end());
        return words;
    }
    // Signs alone, before and after words of each case, and beside digits.
    for (const char32_t sign : Signs()) {
        const std::u32string G(1, sign);
        for (const std::u32string& word : {G, G + U"ab", G + U"Ab", G + U"AB", U"ab" + G, U"Ab" + G, U"A" + G, U"AB" + G,
                                           U"12" + G, G + U"12", U"1" + G + U"2"})
            words.push_back(word);
    }
    // Two letters side by side in a word of each case, as the word lists hold them side by side;
    // a sign before a word or after it.
    for (const auto& [s, c] : letters) {
        const std::u32string S(1, s), C(1, c);
        for (const auto& [t, d] : letters) {
            if (!shapes.pairs.contains({s, t}))
                continue;
            const std::u32string T(1, t), D(1, d);
            for (const std::u32string& word :
                 {U"a" + S + T + U"b", U"ab" + S + T, S + T + U"ab", C + T + U"ab", U"A" + S + T + U"b", U"Ab" + S + T,
                  C + T, U"A" + C + D + U"B", U"AB" + C + D, C + D + U"AB", C + D})
                words.push_back(word);
        }
        for (const char32_t sign : Signs()) {
            const std::u32string G(1, sign);
            for (const std::u32string& word : {G + S + U"ab", G + C + U"ab", G + C + U"AB", G + S, G + C, U"ab" + S + G,
                                               U"Ab" + S + G, U"A" + S + G, U"AB" + C + G, U"A" + C + G, S + G, C + G})
                words.push_back(InScriptOf(s, word));
        }
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

// The shapes pasted letters take inside words, as the lists hold them: pairs of letters past ASCII
// (Letters(), small) side by side, and letters ending a word of two letters.
LetterShapes ShapesOf(const std::vector<std::pair<std::string, std::filesystem::path>>& lists)
{
    std::set<char32_t> small;
    for (const auto& [s, c] : Letters())
        small.insert(s);
    LetterShapes shapes;
    for (const auto& list : lists) {
        std::ifstream in(list.second);
        std::string line;
        while (std::getline(in, line)) {
            std::u32string form = Decode(line);
            for (char32_t& cp : form)
                cp = Lower(cp);
            for (std::size_t i = 1; i < form.size(); ++i)
                if (small.contains(form[i - 1]) && small.contains(form[i]))
                    shapes.pairs.emplace(form[i - 1], form[i]);
            if (form.size() == 2 && small.contains(form[1]))
                shapes.endingTwoLetters.insert(form[1]);
        }
    }
    // Romanian written with a comma below or a cedilla.
    const auto other = [](char32_t cp) {
        return cp == U'ș' ? U'ş' : cp == U'ț' ? U'ţ' : cp == U'ş' ? U'ș' : cp == U'ţ' ? U'ț' : cp;
    };
    std::set<std::pair<char32_t, char32_t>> more;
    for (const auto& [a, b] : shapes.pairs) {
        more.emplace(other(a), b);
        more.emplace(a, other(b));
        more.emplace(other(a), other(b));
    }
    shapes.pairs.insert(more.begin(), more.end());
    for (const char32_t cp : std::set<char32_t>(shapes.endingTwoLetters))
        shapes.endingTwoLetters.insert(other(cp));
    return shapes;
}

const std::pair<std::u32string, std::u32string> kPastedContexts[] = {
    {U"", U""}, {U"12 ", U""}, {U"", U" 12"}, {U"(", U")"}, {U"", U"."}, {U"", U","}, {U"", U"-"}, {U"-", U""},
    {U"", U"/"}, {U"\u00a0", U""}, {U"", U"\u00a0"}, {U"\u201e", U"\u201c"}, {U"", U" \u2013 "}, {U"\u2013", U""},
    {U"\"", U"\""}, {U"", U":"},
};

// Calls `each(index, bytes, row, word)` for every pasted text under each encoding: words of
// letters and signs in UTF-8 among UTF-8 signs (kPastedContexts), and words of letters in UTF-8
// among honest signs of the encoding ("»MIKUŠ«" with the guillemets written in windows-1250), as a
// field pasted into an 8-bit template stands. `row` is the text as a test row shows it: in UTF-8,
// a field's part in UTF-8 in braces.
template <typename Each>
void ForEachPastedText(const std::vector<Writer>& writers, const std::vector<Context>& contexts,
                       const LetterShapes& shapes, Each each)
{
    for (const std::u32string& word : PastedWords(shapes))
        for (const auto& [before, after] : kPastedContexts) {
            const std::string text = Encode(before + word + after);
            for (int index = 0; index < 4; ++index)
                each(index, text, text, word);
        }
    for (const std::u32string& word : PastedWords(shapes, false))
        for (const Context& context : contexts)
            for (int index = 0; index < 4; ++index) {
                const Writer& writer = writers[static_cast<std::size_t>(index)];
                const auto before = writer.Write(context.before);
                const auto after = writer.Write(context.after);
                if (!before || !after || (context.before.empty() && context.after.empty()))
                    continue;
                each(index, *before + Encode(word) + *after,
                     Encode(context.before) + "{" + Encode(word) + "}" + Encode(context.after), word);
            }
}

// What stands beside a pasted character, one of each kind the check tells apart (a blank, a
// digit, a small letter, a capital inside a word or starting one, in ASCII or past it, a no-break
// space, punctuation, a sign), written in the encoding: a field pasted into 8-bit text stands
// beside anything, and the last byte of a UTF-8 character before it reads as one of these too.
struct Beside {
    const char* name;
    std::u32string text;
    bool small = false;   // a small letter, in ASCII or past it
    bool capital = false; // a capital, in ASCII or past it
    bool initial = false; // before only: a capital starting a word
};

const Beside kBefore[] = {
    {"blank", U""},         {"digit", U"1"},      {"small", U"ab", true}, {"capital", U"AB", false, true},
    {"initial", U"A", false, true, true}, {"nbsp", U"\u00a0"}, {"bracket", U"("}, {"sign", U"°"},
    {"small past ASCII", U"aö", true}, {"capital past ASCII", U"AÖ", false, true},
    {"initial past ASCII", U"Ö", false, true, true},
};
const Beside kAfter[] = {
    {"blank", U""},  {"digit", U"5"},      {"small", U"a", true}, {"capital", U"A", false, true}, {"nbsp", U"\u00a0"},
    {"bracket", U")"}, {"sign", U"°"}, {"small past ASCII", U"ö", true}, {"capital past ASCII", U"Ö", false, true},
};

enum class Shape { Sign, Small, Capital, Caseless, Mark };

Shape ShapeOf(char32_t cp)
{
    const Character& character = CharacterOf(cp);
    if (character.category == "Lu" || character.category == "Lt" || character.small || character.letterCase == 'c')
        return Shape::Capital;
    if (character.category == "Ll" || character.capital || character.letterCase == 's')
        return Shape::Small;
    if (IsMark(cp))
        return Shape::Mark;
    return IsLetter(cp) ? Shape::Caseless : Shape::Sign;
}

// Every character a text may hold past ASCII in two or three bytes of UTF-8: the letters of every
// script, small, capital and without case, and every sign, mark, space and invisible character;
// not private use, which no text pasted from elsewhere holds, nor controls.
std::vector<char32_t> PastedCharacters()
{
    std::vector<char32_t> characters;
    for (char32_t cp = 0xA0; cp <= 0xFFFF; ++cp) {
        const std::string& category = CharacterOf(cp).category;
        if (!category.empty() && category != "Cc" && category != "Co" && category != "Cs")
            characters.push_back(cp);
    }
    return characters;
}

// Signs an invoice holds: Latin-1's, punctuation and spaces (– „ “ … ‰), super- and subscripts,
// currency signs (€), letterlike signs, number forms, arrows, mathematical and technical signs,
// enclosed numbers, boxes, shapes, symbols, dingbats, units in a square (㎡), Latin ligatures,
// small and fullwidth forms (％), and the accents written alone (ˇ ˘ ˝ ʼ). (The marks decomposed
// letters are written with come with the letters, characters.tsv.)
bool InvoiceSign(char32_t cp)
{
    const std::pair<char32_t, char32_t> ranges[] = {
        {0x00A0, 0x00BF}, {0x00D7, 0x00D7}, {0x00F7, 0x00F7}, {0x02BC, 0x02BC}, {0x02C6, 0x02C7}, {0x02D8, 0x02DD},
        {0x2000, 0x2064},
        {0x2070, 0x209C}, {0x20A0, 0x20C0}, {0x2100, 0x23FF}, {0x2460, 0x27BF}, {0x3380, 0x33FF}, {0xFB00, 0xFB06},
        {0xFE00, 0xFE0F}, {0xFE50, 0xFE6B}, {0xFEFF, 0xFEFF}, {0xFF01, 0xFF5E}, {0xFFE0, 0xFFEE}, {0xFFFD, 0xFFFD}};
    for (const auto& [first, last] : ranges)
        if (cp >= first && cp <= last)
            return true;
    return false;
}

// The invisible characters copied text carries: no-break and other spaces, zero-width ones, the
// line and paragraph separators of office documents and web pages, the soft hyphen, the marks of
// direction.
bool Invisible(char32_t cp)
{
    return cp == 0x00A0 || cp == 0x00AD || cp == 0x034F || cp == 0x061C || cp == 0x115F || cp == 0x1160 ||
           cp == 0x180E || (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) ||
           (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0x3164 || cp == 0xFEFF || cp == 0xFFA0;
}

// What people paste into an invoice: the letters of the alphabets living languages write and their
// punctuation (CLDR's exemplar characters, small and capital), currency and the other signs an
// invoice holds, and invisible characters.
bool Pasted(char32_t cp)
{
    return CharacterOf(cp).exemplar != 0 || CharacterOf(cp).category == "Sc" || InvoiceSign(cp) || Invisible(cp);
}

// The Latin letter of ASCII a neighbour ends in; 0 where it ends in none.
char32_t AsciiLetterOf(const Beside& beside)
{
    return (beside.small || beside.capital) && beside.text.back() < 0x80 ? beside.text.back() : 0;
}

// Whether a neighbour may be the last byte of a pasted letter of two or more bytes: a character
// past ASCII (a sign, a letter, a no-break space) is, as the 8-bit encoding reads such a byte.
bool PastAscii(const Beside& beside)
{
    return !beside.text.empty() && beside.text.back() >= 0x80;
}

// A combining mark of two bytes, which the check keys by the ASCII letter before it.
bool KeyedByLetter(char32_t cp)
{
    return cp >= 0x0300 && cp <= 0x036F;
}

// Whether a combining mark has a letter of its own script before it: a mark of one script (an
// Arabic vowel mark) combines with that script's letters, a mark of every script (a caron) with any.
// After an ASCII letter, a mark of two bytes only where the two are a letter of an alphabet ("A"
// and a ring), not where they are no one's (a ring on "T": Czech "TĚŠÍ" in windows-1250).
bool MarkOnItsLetter(char32_t cp, const Beside& before)
{
    if (!before.small && !before.capital)
        return false;
    if (const char32_t letter = AsciiLetterOf(before); letter != 0 && KeyedByLetter(cp))
        return DecomposedLetter(letter, cp);
    const std::string& scripts = CharacterOf(cp).scripts;
    return scripts == "Zinh" || scripts.find("Latn") != std::string::npos;
}

// The Greek and Cyrillic letters people glue to Latin ones: Greek letters written as signs in
// science, technique and trade (α-, β-, γ-, δ-tokoferol, Δ and Σ, λ for a wavelength, μ of
// "μg", π, Ω and ω of ohms and "OMEGAΩ", Φ of a diameter), and the letters of Cyrillic and Greek
// that brands write for Latin ones ("KAΛAMATA", "ZAVOДA", "VODKAЖ", "vodжka", Я, И).
const std::set<char32_t>& GreekAndCyrillicSigns()
{
    static const std::set<char32_t> signs(
        {U'α', U'β', U'γ', U'δ', U'Δ', U'Σ', U'σ', U'λ', U'Λ', U'μ', U'π', U'Π', U'Ω', U'ω', U'Φ', U'φ',
         U'Д', U'д', U'Ж', U'ж', U'Я', U'я', U'И', U'и'});
    return signs;
}

// Whether honest text of any case wins over a character of `shape` pasted between `before` and
// `after` where both write the same bytes: such pastes are not what people paste. A character
// outside what they paste (Pasted: "MÔŽE" reads as a Komi letter, "DATOVÁ SÍŤ" as a lone mark), a
// combining mark with no letter of its own script before it (an Arabic vowel mark on a Latin M of
// "MŮŽE", a Syriac one between the capitals of "VÝŠKA"), and a letter against its case: a small
// letter right after a capital inside a word ("PAMč" is "PAMÄŤ") or right before a capital ("CêTI"
// is Romanian "CĂŞTI"), a capital right after a small letter ("TomṠ" is ISO-8859-2 "Tomáš" before
// a no-break space); and a letter of another script glued to a Latin letter (below). Every other
// paste wins over honest text: refused with both readings.
bool HonestWordsWin(char32_t cp, Shape shape, const Beside& before, const Beside& after)
{
    if (!Pasted(cp))
        return true;
    if (Invisible(cp))
        return false;
    if (shape == Shape::Mark)
        return !MarkOnItsLetter(cp, before);
    // A letter of a script but Latin, Greek and Cyrillic (Arabic, Hangul, CJK, Khmer...) stands
    // among its own letters or apart, not glued to a Latin one ("Úľavou" reads as an Arabic letter
    // before "avou", "píšťalenka" as a Hangul syllable between p and a, Czech "instruktáž" before a
    // no-break space as a Khmer letter after t). Greek and Cyrillic ones are ("OMEGAΩ", "vodжka").
    const bool letter = shape == Shape::Small || shape == Shape::Capital || shape == Shape::Caseless;
    const std::string& scripts = CharacterOf(cp).scripts;
    const bool otherScript = scripts.find("Latn") == std::string::npos && scripts.find("Grek") == std::string::npos &&
                           scripts.find("Cyrl") == std::string::npos && scripts.find("Zyyy") == std::string::npos &&
                           scripts.find("Zinh") == std::string::npos;
    if (letter && otherScript && (before.small || before.capital || after.small || after.capital))
        return true;
    // Nor alone, of two bytes (Arabic, Hebrew, Armenian...): such a letter is no word pasted
    // (Slovak "Úľ" reads as an Arabic letter between blanks).
    const auto apart = [](const Beside& beside) { return !beside.small && !beside.capital && !PastAscii(beside); };
    if (letter && otherScript && cp < 0x800 && apart(before) && apart(after))
        return true;
    // A Greek or Cyrillic letter alone glued to Latin ones is pasted only as a sign or a letter
    // styled so (GreekAndCyrillicSigns); no one glues a Tajik "ӣ" to a Latin P (Polish "PÓŁ"), nor
    // a Greek "κ" to a Latin i (Romanian "Îşi"). Beside a byte past ASCII it may stand among
    // letters of its own script ("ΓΙΑΝΝΗΣ"): that stays a paste.
    const bool greekOrCyrillic = scripts.find("Grek") != std::string::npos || scripts.find("Cyrl") != std::string::npos;
    const bool glued = (AsciiLetterOf(before) != 0 && !PastAscii(after)) || (AsciiLetterOf(after) != 0 && !PastAscii(before));
    if (letter && greekOrCyrillic && glued && !GreekAndCyrillicSigns().contains(cp))
        return true;
    // Those signs, and µ, are pasted against the case of the letters beside them too ("ABµ5").
    if (cp == U'µ' || GreekAndCyrillicSigns().contains(cp))
        return false;
    if (shape == Shape::Small)
        return (before.capital && !before.initial) || after.capital;
    if (shape == Shape::Capital)
        return before.small;
    return false;
}

// The neighbours before `cp` pasted: for a mark the check keys by the ASCII letter before it,
// each letter of ASCII in place of "ab", "AB" and "A".
std::vector<Beside> BesidesBefore(char32_t cp)
{
    std::vector<Beside> besides;
    for (const Beside& before : kBefore) {
        if (!KeyedByLetter(cp) || AsciiLetterOf(before) == 0) {
            besides.push_back(before);
            continue;
        }
        for (char32_t letter = U'a'; letter <= U'z'; ++letter) {
            const char32_t written = before.small ? letter : letter - 32;
            besides.push_back({before.name, before.text.substr(0, before.text.size() - 1) + written, before.small,
                               before.capital, before.initial});
        }
    }
    return besides;
}

// Calls `each(index, bytes, row, character, yields)` for each of `characters` pasted in UTF-8
// between each pair of neighbours, under each encoding; `yields` where honest small words win
// over it (HonestWordsWin).
template <typename Each>
void ForEachPastedBesideOf(const std::vector<char32_t>& characters, const std::vector<Writer>& writers, Each each)
{
    for (const char32_t cp : characters) {
        const Shape shape = ShapeOf(cp);
        const std::string pasted = Encode(std::u32string(1, cp));
        for (const Beside& before : BesidesBefore(cp))
            for (const Beside& after : kAfter) {
                const bool yields = HonestWordsWin(cp, shape, before, after);
                for (int index = 0; index < 4; ++index) {
                    const Writer& writer = writers[static_cast<std::size_t>(index)];
                    each(index, *writer.Write(before.text) + pasted + *writer.Write(after.text),
                         Encode(before.text) + "{" + pasted + "}" + Encode(after.text), cp, yields);
                }
            }
    }
}

template <typename Each>
void ForEachPastedBeside(const std::vector<Writer>& writers, Each each)
{
    ForEachPastedBesideOf(PastedCharacters(), writers, each);
}

// Signs that follow a word, and the characters that follow them.
const std::u32string kSignsAfterWords = U"\u00a0°²³¹«»‹›“”„‚‘’–—…€‰™®©•·";
const std::u32string kFirstSignsAfterWords = U"\u00a0“”’‘«»‹›…°";
const std::u32string kAfterSigns[] = {U"", U"5", U"a", U"A", U".", U"\u00a0", U"–", U"ä", U"Ä"};

// Calls `each(bytes, meant, capitals)` for honest text ending a word with a letter whose byte leads
// a UTF-8 sequence, before signs whose bytes continue it: a capital (or ß) before one sign ("BRANČ "
// reads "BRANȠ", "„GARÐ“" reads "„GARГ"), a small letter before two ("č“ –"). The word lists hold
// such ends in a few contexts only, while every name may end so. `capitals` where the letter is a
// capital or the word before it is all capitals.
template <typename Each>
void ForEachHonestWordEnd(const Writer& writer, Each each)
{
    const auto write = [&writer](const std::u32string& text) { return writer.Write(text); };
    for (int byte = 0xC2; byte <= 0xEF; ++byte) {
        const char32_t letter = writer.table[byte - 0x80];
        if (letter == platform::kNoCharacter || !IsLetter(letter))
            continue;
        const bool small = Lower(letter) == letter;
        const bool twoSigns = byte >= 0xE0;
        // Where a pasted letter reads so as well ("ذ" as "Ř°", "Fő" as "FĹ‘", "Š" as "Å "), the
        // table says both.
        // A capital word of one letter too, after a blank, a no-break space or a bracket ("ÅKE Å AB").
        std::vector<std::u32string> befores = {U"AB", U"AÁ", U"", U"\u00a0", U"("};
        if (small)
            befores = twoSigns ? std::vector<std::u32string>{U"a", U"ab", U"A", U"Ab"}
                               : std::vector<std::u32string>{U"a", U"ab", U"Ab", U"AB", U"AÁ"};
        for (const std::u32string& before : befores)
            for (const char32_t first : twoSigns ? kFirstSignsAfterWords : kSignsAfterWords)
                for (const char32_t second : twoSigns ? kSignsAfterWords : std::u32string(1, U'\0'))
                    for (const std::u32string& after : kAfterSigns) {
                        std::u32string meant = before + letter + first;
                        if (second != U'\0')
                            meant += second;
                        meant += after;
                        if (const auto bytes = write(meant))
                            each(*bytes, meant, !small || (before.size() >= 2 && Upper(before[1]) == before[1]));
                    }
    }
}

std::string Document(const char* encoding, const std::string& body)
{
    return std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?><r>" + body + "</r>";
}

std::string MixedDocument(int index, const std::string& body)
{
    return Document(kEncodings[index], std::string(kMixedBefore[index]) + "</r><r>" + body);
}

// Whether honest bytes may hold a UTF-8 sequence at all: a lead byte before a continuation byte, or
// a lead byte at the end (a context may follow with one).
bool MayHoldSequence(const std::string& bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0xC2 || byte > 0xF4)
            continue;
        if (i + 1 == bytes.size())
            return true;
        const auto next = static_cast<unsigned char>(bytes[i + 1]);
        if (next >= 0x80 && next <= 0xBF)
            return true;
    }
    return false;
}

struct HonestForm {
    int language;
    int letterCase; // 0 lower, 1 Title, 2 UPPER
    std::u32string text;
};

const char* const kCases[] = {"lower", "Title", "UPPER"};

// Reads a word list and yields each form in each case.
// Shards split a list among threads: shard s of kShards takes every kShards-th form taken.
constexpr std::size_t kShards = 8;

template <typename Each>
void ForEachForm(const std::filesystem::path& file, int language, std::size_t every, std::size_t shard, Each each)
{
    std::ifstream in(file);
    std::string line;
    std::size_t n = 0;
    while (std::getline(in, line)) {
        const std::size_t at = n++;
        if (line.empty() || at % every != 0 || (at / every) % kShards != shard)
            continue;
        std::u32string form = Decode(line);
        std::u32string lower = form, title, upper = form;
        for (char32_t& cp : lower)
            cp = Lower(cp);
        for (char32_t& cp : upper)
            cp = Upper(cp);
        title = lower;
        title[0] = Upper(title[0]);
        std::set<std::u32string> seen;
        int letterCase = 0;
        for (const std::u32string* text : {&lower, &title, &upper}) {
            if (seen.insert(*text).second)
                each(HonestForm{language, letterCase, *text});
            ++letterCase;
        }
    }
}

struct Example {
    std::string meant; // UTF-8
    std::string context;
    int letterCase = 0;
    std::string language;
};

struct Sweep {
    std::vector<Writer> writers = MakeWriters();
    std::vector<Context> contexts = HonestContexts();
    std::vector<std::string> languages;
    std::vector<std::filesystem::path> files;
    std::size_t every = 1;
};

void Usage()
{
    std::cerr << "encoding-sweep derive WORDS_DIR TABLE_CPP [EVERY]\n"
                 "encoding-sweep verify WORDS_DIR ROWS_DIR [EVERY]\n"
                 "WORDS_DIR holds LANG.txt word lists, one form a line, in UTF-8; EVERY takes every n-th form.\n";
}

std::vector<std::pair<std::string, std::filesystem::path>> WordLists(const std::filesystem::path& dir)
{
    std::vector<std::pair<std::string, std::filesystem::path>> lists;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".txt")
            lists.emplace_back(entry.path().stem().string(), entry.path());
    std::sort(lists.begin(), lists.end());
    return lists;
}

// Runs `work(language, path, shard)` on each shard of each list, in threads.
template <typename Work>
void ForEachListInThreads(const std::vector<std::pair<std::string, std::filesystem::path>>& lists, Work work)
{
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    const std::size_t tasks = lists.size() * kShards;
    const unsigned count = std::max(1u, std::thread::hardware_concurrency() * 3 / 4);
    for (unsigned t = 0; t < count; ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next++) < tasks;)
                work(static_cast<int>(i / kShards), lists[i / kShards].second, i % kShards);
        });
    for (std::thread& thread : threads)
        thread.join();
}

// Whether every character of a pasted word past ASCII is what people paste (Pasted).
bool AllPasted(const std::u32string& word)
{
    return std::all_of(word.begin(), word.end(), [](char32_t cp) { return cp < 0x80 || Pasted(cp); });
}

// Whether the bytes of a sequence's key (XmlEncoding.cpp's SequenceKey) are a run of the letters
// of its encoding.
bool IsLetterRunKey(const std::vector<Writer>& writers, std::uint32_t key)
{
    std::string bytes = {static_cast<char>(0xC0 + ((key >> 20) & 0x3F)), static_cast<char>(0x80 | ((key >> 14) & 0x3F))};
    if (key >> 26 & 1)
        bytes.push_back(static_cast<char>(0x80 | ((key >> 8) & 0x3F)));
    const std::uint32_t before = key >> 4 & 15, after = key & 15; // XmlEncoding.cpp's Neighbour
    return platform::IsRunOfEncodingLetters(bytes, writers[key >> 27].table, before == 2 || before == 8,
                                            after == 3 || after == 9);
}

int Derive(const std::filesystem::path& wordsDir, const std::filesystem::path& out, std::size_t every)
{
    Sweep sweep;
    const auto lists = WordLists(wordsDir);
    std::vector<std::atomic<std::uint8_t>> seen(std::size_t(1) << 29);
    std::atomic<std::uint64_t> honestStrings{0}, withKeys{0};
    const auto note = [&](const std::string& bytes, int index, std::uint8_t bit) {
        bool any = false;
        platform::ForEachEncodingSequenceKey(bytes, sweep.writers[static_cast<std::size_t>(index)].table,
                                             [&](std::size_t, int, std::uint32_t key) {
                                                 seen[key].fetch_or(bit, std::memory_order_relaxed);
                                                 any = true;
                                             });
        return any;
    };
    ForEachListInThreads(lists, [&](int language, const std::filesystem::path& path, std::size_t shard) {
        std::uint64_t strings = 0, keyed = 0;
        ForEachForm(path, language, every, shard, [&](const HonestForm& form) {
            for (int index = 0; index < 4; ++index) {
                const auto word = sweep.writers[static_cast<std::size_t>(index)].Write(form.text);
                if (!word)
                    continue;
                const bool may = MayHoldSequence(*word);
                for (const Context& context : sweep.contexts) {
                    const auto before = sweep.writers[static_cast<std::size_t>(index)].Write(context.before);
                    const auto after = sweep.writers[static_cast<std::size_t>(index)].Write(context.after);
                    if (!before || !after)
                        continue;
                    ++strings;
                    if (may && note(" " + *before + *word + *after + " ", index, form.letterCase == 2 ? 8 : 1))
                        ++keyed;
                }
            }
        });
        honestStrings += strings;
        withKeys += keyed;
    });
    std::uint64_t wordEnds = 0;
    for (int index = 0; index < 4; ++index)
        ForEachHonestWordEnd(sweep.writers[static_cast<std::size_t>(index)],
                             [&](const std::string& bytes, const std::u32string&, bool capitals) {
                                 ++wordEnds;
                                 note(" " + bytes + " ", index, capitals ? 8 : 1);
                             });
    std::uint64_t pasted = 0;
    std::map<std::uint32_t, std::string> pastedExample;
    const LetterShapes shapes = ShapesOf(lists);
    std::cout << "letter pairs " << shapes.pairs.size() << ", letters ending words of two " << shapes.endingTwoLetters.size()
              << ", honest word ends " << wordEnds << "\n";
    ForEachPastedText(sweep.writers, sweep.contexts, shapes,
                      [&](int index, const std::string& bytes, const std::string& row, const std::u32string& word) {
                          const std::string text = " " + bytes + " ";
                          note(text, index, AllPasted(word) ? 2 | 16 : 2);
                          platform::ForEachEncodingSequenceKey(text, sweep.writers[static_cast<std::size_t>(index)].table,
                                                               [&](std::size_t, int, std::uint32_t key) { pastedExample.emplace(key, row); });
                          ++pasted;
                      });
    // Every character of every script and every sign beside each kind of neighbour. Its keys of
    // three bytes are noted only where honest words write them too: the check refuses any other
    // such key that reads as text, and the table would hold millions of them.
    std::uint64_t besides = 0;
    ForEachPastedBeside(sweep.writers, [&](int index, const std::string& bytes, const std::string&, char32_t cp, bool yields) {
        const std::uint8_t bit = (cp >= 0x800 ? 4 : 2) | (yields ? 0 : 16);
        platform::ForEachEncodingSequenceKey(" " + bytes + " ", sweep.writers[static_cast<std::size_t>(index)].table,
                                             [&](std::size_t, int, std::uint32_t key) {
                                                 seen[key].fetch_or(bit, std::memory_order_relaxed);
                                             });
        ++besides;
    });
    std::cout << "pasted beside each neighbour " << besides << "\n";
    std::vector<std::uint32_t> entries;
    std::uint64_t counts[4] = {};
    for (std::uint32_t key = 0; key < seen.size(); ++key) {
        const std::uint8_t bits = seen[key].load();
        // Honest text (1: small or title-case words, 8: capitals, or a run of the encoding's own
        // letters), and pastes (16: ones honest text does not win over). A run the table does not
        // hold is read as declared: it is kept only where a paste wins over it.
        const bool run = bits != 0 && IsLetterRunKey(sweep.writers, key);
        if ((bits & 11) == 0 && !(run && (bits & 16)))
            continue;
        const bool honest = (bits & 9) || run, pasted = bits & 6;
        const bool wordsWin = !(bits & 16);
        const std::uint32_t choice = !pasted || (honest && wordsWin) ? 1 : !honest ? 2 : 3;
        entries.push_back(key << 2 | choice);
        ++counts[choice];
        if (choice == 3 && counts[3] < 200)
            std::cout << "both: " << kEncodings[key >> 27] << " key " << std::hex << key << std::dec << ", pasted '"
                      << pastedExample[key] << "'\n";
    }
    std::ofstream file(out);
    file << "// Made by tools/encoding-sweep from " << lists.size()
         << " word lists and pasted letters and signs; do not edit by hand.\n"
            "#include \"platform/XmlEncodingChoices.h\"\n\nnamespace platform {\n\n"
            "const std::uint32_t kEncodingSequenceChoices[] = {";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i % 8 == 0)
            file << "\n   ";
        char hex[16];
        std::snprintf(hex, sizeof hex, " 0x%08X,", entries[i]);
        file << hex;
    }
    file << "\n};\nconst std::size_t kEncodingSequenceChoiceCount = " << entries.size() << ";\n\n} // namespace platform\n";
    std::cout << "honest strings " << honestStrings << " (with a UTF-8 sequence: " << withKeys << "), pasted strings "
              << pasted << "\nkeys: honest only " << counts[1] << ", pasted only " << counts[2] << ", both " << counts[3]
              << "\n";
    return 0;
}

// A row of test data: what the check must do with a text.
std::string Row(const std::string& kind, int index, const std::string& what, const std::string& text, const std::string& expect)
{
    return kind + "\t" + kEncodings[index] + "\t" + what + "\t" + text + "\t" + expect + "\n";
}

// Whether honest text was refused with both readings for a character no one pastes: its UTF-8
// reading outside what people paste (Pasted).
bool OutweighedByRarePaste(const platform::XmlEncodingConflict& conflict)
{
    char32_t cp = 0;
    return conflict.Evidence == platform::XmlEncodingConflict::TEvidence::HonestWordsToo &&
           platform::DecodeUtf8At(conflict.AsUtf8, 0, cp) > 0 && !Pasted(cp);
}

int Verify(const std::filesystem::path& wordsDir, const std::filesystem::path& rowsDir, std::size_t every)
{
    Sweep sweep;
    const auto lists = WordLists(wordsDir);
    std::mutex mutex;
    std::uint64_t strings = 0, checked = 0, refused = 0, refusedBoth = 0;
    std::map<std::string, std::uint64_t> refusedBy; // "encoding language case": forms refused
    std::map<std::string, std::uint64_t> formsBy;
    std::map<std::string, std::vector<std::string>> honestRows;  // by encoding, language, case, context
    std::map<std::string, std::vector<std::string>> bothRows;    // by the sequence's key
    ForEachListInThreads(lists, [&](int language, const std::filesystem::path& path, std::size_t shard) {
        std::uint64_t myStrings = 0, myChecked = 0, myRefused = 0, myBoth = 0;
        std::map<std::string, std::uint64_t> myRefusedBy, myFormsBy;
        std::map<std::string, std::vector<std::string>> myRows, myBoth2;
        const std::string languageName = lists[static_cast<std::size_t>(language)].first;
        ForEachForm(path, language, every, shard, [&](const HonestForm& form) {
            for (int index = 0; index < 4; ++index) {
                const Writer& writer = sweep.writers[static_cast<std::size_t>(index)];
                const auto word = writer.Write(form.text);
                if (!word)
                    continue;
                const std::string group = std::string(kEncodings[index]) + " " + languageName + " " + kCases[form.letterCase];
                ++myFormsBy[group];
                bool formRefused = false;
                const bool may = MayHoldSequence(*word);
                for (const Context& context : sweep.contexts) {
                    const auto before = writer.Write(context.before);
                    const auto after = writer.Write(context.after);
                    if (!before || !after)
                        continue;
                    ++myStrings;
                    if (!may)
                        continue; // no UTF-8 sequence of two bytes or more: nothing to take for UTF-8
                    const std::string body = *before + *word + *after;
                    ++myChecked;
                    const auto whole = platform::FindXmlEncodingConflict(Document(kEncodings[index], body));
                    const auto mixed = platform::FindXmlEncodingConflict(MixedDocument(index, body));
                    auto& rows = myRows[group + " " + context.name];
                    // As written: Romanian ș and ț with a cedilla where the encoding lacks them.
                    std::string meant;
                    for (const char byte : body)
                        platform::AppendUtf8(meant, static_cast<unsigned char>(byte) < 0x80
                                                        ? static_cast<char32_t>(byte)
                                                        : writer.table[static_cast<unsigned char>(byte) - 0x80]);
                    if (!whole && !mixed) {
                        if (rows.size() < 2)
                            rows.push_back(Row("honest", index, languageName + " " + kCases[form.letterCase] + " " + context.name,
                                               meant, "sent"));
                        continue;
                    }
                    formRefused = true;
                    const bool both = whole && mixed &&
                                      whole->Evidence == platform::XmlEncodingConflict::TEvidence::HonestWordsToo &&
                                      mixed->Evidence == platform::XmlEncodingConflict::TEvidence::HonestWordsToo;
                    if (both && !OutweighedByRarePaste(*whole) && !OutweighedByRarePaste(*mixed)) {
                        ++myBoth;
                        auto& example = myBoth2[std::string(kEncodings[index]) + " " + mixed->AsDeclared + " " + mixed->AsUtf8];
                        if (example.size() < 3)
                            example.push_back(Row("both", index, languageName + " " + kCases[form.letterCase] + " " + context.name, meant, "both"));
                    } else {
                        ++myRefused;
                        std::lock_guard lock(mutex);
                        if (refused + myRefused < 50)
                            std::cout << "REFUSED honest " << kEncodings[index] << " " << languageName << ": " << meant
                                      << (both ? " (for a paste no one makes)" : "") << "\n";
                    }
                }
                if (formRefused)
                    ++myRefusedBy[group];
            }
        });
        std::lock_guard lock(mutex);
        strings += myStrings;
        checked += myChecked;
        refused += myRefused;
        refusedBoth += myBoth;
        for (const auto& [k, v] : myRefusedBy)
            refusedBy[k] += v;
        for (const auto& [k, v] : myFormsBy)
            formsBy[k] += v;
        for (auto& [k, v] : myRows)
            for (auto& row : v)
                if (honestRows[k].size() < 2)
                    honestRows[k].push_back(row);
        for (auto& [k, v] : myBoth2)
            for (auto& row : v)
                if (bothRows[k].size() < 3)
                    bothRows[k].push_back(row);
    });
    // Honest word ends: sent, or refused with both readings.
    std::uint64_t wordEnds = 0;
    for (int index = 0; index < 4; ++index)
        ForEachHonestWordEnd(sweep.writers[static_cast<std::size_t>(index)], [&](const std::string& bytes, const std::u32string& meant, bool) {
            ++wordEnds;
            const auto whole = platform::FindXmlEncodingConflict(Document(kEncodings[index], bytes));
            const auto mixed = platform::FindXmlEncodingConflict(MixedDocument(index, bytes));
            const auto both = [](const auto& conflict) {
                return !conflict || conflict->Evidence == platform::XmlEncodingConflict::TEvidence::HonestWordsToo;
            };
            // A row for each letter before each sign that follows it.
            const std::size_t letterAt = meant.find_first_not_of(U"ABÁab\u00a0(");
            const std::string group = std::string(kEncodings[index]) + " word end " + Encode(meant.substr(letterAt, 2));
            if (both(whole) && both(mixed)) {
                auto& rows = (whole || mixed ? bothRows : honestRows)[group];
                if (rows.size() < 1)
                    rows.push_back(Row(whole || mixed ? "both" : "honest", index, "capital ending a word before a sign",
                                       Encode(meant), whole || mixed ? "both" : "sent"));
                return;
            }
            if (++refused < 50)
                std::cout << "REFUSED honest " << kEncodings[index] << " word end: " << Encode(meant) << "\n";
        });
    // Pasted: every text must be refused, in a document wholly in UTF-8 and among honest text.
    std::uint64_t pasted = 0, garbled = 0, pastedBoth = 0;
    std::vector<std::string> pastedRows;
    ForEachPastedText(sweep.writers, sweep.contexts, ShapesOf(lists),
                      [&](int index, const std::string& text, const std::string& row, const std::u32string& word) {
        if (!AllPasted(word))
            return; // honest text may win over it
        const bool single = word.size() <= 5 && std::count_if(word.begin(), word.end(), [](char32_t c) { return c >= 0x80; }) == 1;
        const bool field = row.find('{') != std::string::npos;
        const auto whole = platform::FindXmlEncodingConflict(Document(kEncodings[index], text));
        const auto mixed = platform::FindXmlEncodingConflict(MixedDocument(index, text));
        pasted += 2;
        garbled += !whole + !mixed;
        pastedBoth += (whole && whole->Evidence == platform::XmlEncodingConflict::TEvidence::HonestWordsToo) +
                      (mixed && mixed->Evidence == platform::XmlEncodingConflict::TEvidence::HonestWordsToo);
        if ((!whole || !mixed) && garbled < 50)
            std::cout << "GARBLED pasted " << kEncodings[index] << ": " << row << (whole ? "" : " (whole)")
                      << (mixed ? "" : " (mixed)") << "\n";
        // A row for each letter alone and in a word at its start, and among honest signs in a word
        // of capitals at its end.
        if (single && (field ? word.size() == 3 && word[1] == U'B' && (row.starts_with("»") || row.starts_with("„"))
                             : row == Encode(word) || word.size() == 1))
            pastedRows.push_back(Row(field ? "field" : "pasted", index, "pasted", row, "refused"));
    });
    // Every character beside each kind of neighbour, in threads: a row for each neighbour of a few
    // witnesses (signs, letters of each case and of scripts without case, of two and three bytes).
    const std::u32string witnesses = U"®©°²³·×÷«»€–„“ÅÖŠšßΩΛωЖжאش中한ソ";
    std::uint64_t honestToo = 0, peoplesSent = 0;
    std::map<std::uint32_t, std::string> sentKeys; // keys of pastes sent as honest words, a row each
    {
        const std::vector<char32_t> characters = PastedCharacters();
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency() * 3 / 4); ++t)
            threads.emplace_back([&] {
                std::uint64_t myPasted = 0, myGarbled = 0, myBoth = 0, myHonestToo = 0, myPeoplesSent = 0;
                std::vector<std::string> myRows;
                for (std::size_t at; (at = next.fetch_add(256)) < characters.size();) {
                    const std::vector<char32_t> part(characters.begin() + static_cast<std::ptrdiff_t>(at),
                                                     characters.begin() + static_cast<std::ptrdiff_t>(std::min(at + 256, characters.size())));
                    ForEachPastedBesideOf(part, sweep.writers, [&](int index, const std::string& text, const std::string& row, char32_t cp, bool yields) {
                        const auto whole = platform::FindXmlEncodingConflict(Document(kEncodings[index], text));
                        const auto mixed = platform::FindXmlEncodingConflict(MixedDocument(index, text));
                        if (yields) {
                            // Where small or title-case words write the same bytes, they are sent:
                            // counted, and their keys looked up among those words' below.
                            myHonestToo += !whole + !mixed;
                            if (Pasted(cp))
                                myPeoplesSent += !whole + !mixed;
                            if (whole && mixed)
                                return;
                            std::lock_guard lock(mutex);
                            platform::ForEachEncodingSequenceKey(" " + text + " ", sweep.writers[static_cast<std::size_t>(index)].table,
                                                                 [&](std::size_t, int, std::uint32_t key) { sentKeys.emplace(key, row); });
                            if (honestToo + myHonestToo < 30)
                                std::cout << "SENT AS HONEST WORDS pasted " << kEncodings[index] << ": " << row << "\n";
                            return;
                        }
                        myPasted += 2;
                        myGarbled += !whole + !mixed;
                        myBoth += (whole && whole->Evidence == platform::XmlEncodingConflict::TEvidence::HonestWordsToo) +
                                  (mixed && mixed->Evidence == platform::XmlEncodingConflict::TEvidence::HonestWordsToo);
                        if (!whole || !mixed) {
                            std::lock_guard lock(mutex);
                            if (garbled + myGarbled < 50)
                                std::cout << "GARBLED pasted " << kEncodings[index] << ": " << row << "\n";
                        }
                        if (witnesses.find(cp) != std::u32string::npos)
                            myRows.push_back(Row("field", index, "pasted beside each neighbour", row, "refused"));
                    });
                }
                std::lock_guard lock(mutex);
                pasted += myPasted;
                garbled += myGarbled;
                pastedBoth += myBoth;
                honestToo += myHonestToo;
                peoplesSent += myPeoplesSent;
                pastedRows.insert(pastedRows.end(), myRows.begin(), myRows.end());
            });
        for (std::thread& thread : threads)
            thread.join();
    }
    // Runs of each encoding's own letters, as its keyboard types them ("ľščťžýáíé"): sent, or
    // refused with both readings only for a paste people make.
    std::uint64_t runs = 0, runsRefused = 0, runsBoth = 0;
    for (int index = 0; index < 4; ++index) {
        const Writer& writer = sweep.writers[static_cast<std::size_t>(index)];
        std::vector<char> letters;
        for (const auto& [cp, byte] : writer.bytes)
            if (platform::IsRunOfEncodingLetters(std::string(1, byte), writer.table, false, false))
                letters.push_back(byte);
        const std::string contexts[][2] = {{"", ""}, {"a", "a"}, {"A", "A"}, {"\xA0", "\xA0"}, {"5 ", "."}};
        const auto run = [&writer](const std::string& bytes, const std::string& before, const std::string& after) {
            return platform::IsRunOfEncodingLetters(bytes, writer.table, before == "a", after == "A");
        };
        for (const char lead : letters)
            for (const char second : letters)
                for (const char third : letters) {
                    const auto l = static_cast<unsigned char>(lead);
                    if (l < 0xC2 || l > 0xEF || static_cast<unsigned char>(second) > 0xBF ||
                        (l >= 0xE0 && static_cast<unsigned char>(third) > 0xBF) || (l < 0xE0 && third != letters.front()))
                        continue;
                    const std::string letters = l < 0xE0 ? std::string{lead, second} : std::string{lead, second, third};
                    for (const auto& [before, after] : contexts) {
                        if (!run(letters, before, after))
                            continue; // a capital after a small letter: no word's
                        const std::string body = before + letters + after;
                        const auto whole = platform::FindXmlEncodingConflict(Document(kEncodings[index], body));
                        const auto mixed = platform::FindXmlEncodingConflict(MixedDocument(index, body));
                        ++runs;
                        if (!whole && !mixed)
                            continue;
                        const auto fair = [](const auto& conflict) {
                            return !conflict || (conflict->Evidence == platform::XmlEncodingConflict::TEvidence::HonestWordsToo &&
                                                 !OutweighedByRarePaste(*conflict));
                        };
                        if (fair(whole) && fair(mixed)) {
                            ++runsBoth;
                            continue;
                        }
                        if (++runsRefused < 30)
                            std::cout << "REFUSED honest run " << kEncodings[index] << ": "
                                      << platform::ShownEightBitReading(body, writer.table) << "\n";
                    }
                }
    }
    std::sort(pastedRows.begin(), pastedRows.end());
    pastedRows.erase(std::unique(pastedRows.begin(), pastedRows.end()), pastedRows.end());
    std::filesystem::create_directories(rowsDir);
    {
        std::ofstream out(rowsDir / "honest.tsv");
        out << "# kind\tencoding\twhat\ttext as meant\texpect: made by tools/encoding-sweep\n";
        for (const auto& [group, rows] : honestRows)
            for (const std::string& row : rows)
                out << row;
    }
    {
        std::ofstream out(rowsDir / "both.tsv");
        out << "# kind\tencoding\twhat\ttext as meant\texpect: made by tools/encoding-sweep\n";
        for (const auto& [group, rows] : bothRows)
            for (const std::string& row : rows)
                out << row;
    }
    {
        std::ofstream out(rowsDir / "pasted.tsv");
        out << "# kind\tencoding\twhat\ttext in UTF-8\texpect: made by tools/encoding-sweep\n";
        for (const std::string& row : pastedRows)
            out << row;
    }
    std::cout << "honest strings " << strings << " (through the check, in two documents each: " << checked
              << "), refused though no pasted letter writes them so: " << refused << ", refused for both readings: "
              << refusedBoth << ", honest word ends " << wordEnds << "\npasted checks " << pasted << ", garbled " << garbled << ", refused for both readings "
              << pastedBoth << "\npasted where honest text wins (what no one pastes, marks off their letters, letters against their case), sent: "
              << honestToo << " (" << sentKeys.size() << " keys), of them of what people paste (against its case, a mark "
              << "off its letter, a letter of another script glued to a Latin one): " << peoplesSent << "\nruns of an encoding's letters " << runs
              << ", refused with both readings " << runsBoth << ", refused otherwise " << runsRefused << "\n";
    std::cout << "forms refused by group (encoding language case: refused / forms):\n";
    for (const auto& [group, forms] : formsBy)
        std::cout << "  " << group << ": " << refusedBy[group] << " / " << forms << "\n";
    return refused == 0 && garbled == 0 && runsRefused == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        Usage();
        return 2;
    }
    const std::string command = argv[1];
    const std::size_t every = argc > 4 ? std::stoul(argv[4]) : 1;
    if (command == "derive")
        return Derive(argv[2], argv[3], every);
    if (command == "verify")
        return Verify(argv[2], argv[3], every);
    Usage();
    return 2;
}
