// Weighs the check of a document's encoding against honest text as people write it and against
// pastes: built by hand against any checkout's core library (README.md), never by the build.
// Only FindXmlEncodingConflict is used, so one source builds against every version of the check.

#include "platform/XmlEncoding.h"

#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/uscript.h>
#include <unicode/ulocdata.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iconv.h>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Encodings and the documents the check is given

struct Encoding {
    const char* declared; // as the XML declaration names it
    // Passed to iconv_open as the conversion target; the output rows print the declared name
    // instead.
    const char* iconvName;
};
// Language::encodings holds indexes into this table, and WeighPastes and CheckExamples loop e from
// 0 to 3, so both the order and the count of four are relied on.
const Encoding kEncodings[] = {
    {"windows-1250", "WINDOWS-1250"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"windows-1252", "WINDOWS-1252"},
    {"ISO-8859-1", "ISO-8859-1"},
};

// UTF-8 in the 8-bit encoding; nothing where the encoding lacks a character of it.
std::optional<std::string> Encode(const std::string& utf8, const Encoding& encoding)
{
    // One converter per encoding name per thread, so threads run by Parallel never share iconv
    // state; a converter is opened on first use and kept for the life of the thread.
    thread_local std::map<std::string, iconv_t> converters;
    iconv_t& cd = converters[encoding.iconvName];
    // A value-initialized map entry is a null handle, which marks an encoding not yet opened on
    // this thread.
    if (!cd)
        cd = iconv_open(encoding.iconvName, "UTF-8");
    // Resets the converter's state so that nothing left from the previous string carries into this
    // one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // In these single-byte encodings each character becomes one byte, and in UTF-8 it takes at
    // least one, so the input size is already enough; the doubling and the four spare bytes are
    // margin. Empty input gives a present but empty result.
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    // A character the encoding lacks makes iconv fail, and the whole string then counts as not
    // writable rather than partly converted.
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return std::nullopt;
    // outLeft is the unused room at the end, so this trims the string to what was written.
    out.resize(out.size() - outLeft);
    return out;
}

// The head and tail are pure ASCII, so their bytes are the same in every encoding of kEncodings
// and only the declared name changes.
const std::string kHead1 = "<?xml version=\"1.0\" encoding=\"";
const std::string kHead2 =
    "\"?>\n<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\""
    " xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\""
    " xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">\n"
    "  <cbc:ID>FA-2026-0042</cbc:ID>\n";
const std::string kTail = "</Invoice>\n";

// Nothing here converts: the body must already be bytes of the encoding, apart from any UTF-8
// pastes put in on purpose, and the parts are joined as bytes.
std::string Document(const Encoding& encoding, const std::string& body)
{
    return kHead1 + encoding.declared + kHead2 + body + kTail;
}

// Refused: the check finds a conflict (either reading offered or one only).
struct Verdict {
    bool refused = false;
    bool bothReadings = false;
};
Verdict Check(const std::string& document)
{
    using TEvidence = platform::XmlEncodingConflict::TEvidence;
    // The single entry point of the check this tool calls; an empty result means no conflict and
    // gives a default Verdict.
    const auto conflict = platform::FindXmlEncodingConflict(document);
    if (!conflict)
        return {};
    // bothReadings is set only for the evidence kinds OrdinaryText and HonestWordsToo; any other
    // evidence counts as refused with the single reading.
    return {true, conflict->Evidence == TEvidence::OrdinaryText || conflict->Evidence == TEvidence::HonestWordsToo};
}

// ---------------------------------------------------------------------------------------------
// Unicode helpers (ICU)

std::u32string ToU32(const std::string& s)
{
    std::u32string out;
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(s.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
        // U8_NEXT advances i past one sequence and yields a negative value for an ill-formed one,
        // which becomes U+FFFD; AllLetters then rejects the word.
        out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
    }
    return out;
}

void AppendUtf8(std::string& out, char32_t c)
{
    // Four bytes hold any code point in UTF-8; U8_APPEND_UNSAFE does no checking, so c must be a
    // valid scalar value.
    char buffer[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buffer), length, static_cast<UChar32>(c));
    out.append(buffer, static_cast<size_t>(length));
}

std::string Utf8(char32_t c)
{
    std::string s;
    AppendUtf8(s, c);
    return s;
}

std::u16string ToU16(const std::string& s)
{
    // A UTF-8 string never needs more UTF-16 units than it has bytes, so its size plus one for the
    // terminator is room enough.
    std::u16string out(s.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, s.data(), static_cast<int32_t>(s.size()), &status);
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string FromU16(const std::u16string& s)
{
    // A UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair of two units needs four,
    // so three bytes per unit plus one covers every input.
    std::string out(s.size() * 3 + 1, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, s.data(), static_cast<int32_t>(s.size()), &status);
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string Upper(const std::string& word, const char* locale)
{
    const std::u16string in = ToU16(word);
    // Locale-sensitive full uppercasing can lengthen a word, as "straße" becomes "STRASSE" (6
    // units to 7), hence three units per input unit plus four.
    std::u16string out(in.size() * 3 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToUpper(out.data(), static_cast<int32_t>(out.size()), in.data(),
                                   static_cast<int32_t>(in.size()), locale, &status);
    out.resize(static_cast<size_t>(n));
    return FromU16(out);
}

// The first letter in title case, the rest as it stands (the lists hold small letters).
std::string Title(const std::string& word)
{
    // Only the first code point changes, through u_totitle and with no locale, so "žilina" becomes
    // "Žilina" and the rest keeps its case.
    std::u32string w = ToU32(word);
    if (!w.empty())
        w[0] = static_cast<char32_t>(u_totitle(static_cast<UChar32>(w[0])));
    std::string out;
    for (char32_t c : w)
        AppendUtf8(out, c);
    return out;
}

bool AllLetters(const std::string& word)
{
    const std::u32string w = ToU32(word);
    if (w.empty())
        return false;
    // A combining mark counts as a letter, so a word with decomposed accents is kept; an empty
    // string is never a word.
    for (char32_t c : w)
        if (!u_isalpha(static_cast<UChar32>(c)) && !(u_getCombiningClass(static_cast<UChar32>(c)) > 0))
            return false;
    return true;
}

std::string CodeName(char32_t c)
{
    // Zero-filled, so the name stays a valid empty string if u_charName writes nothing.
    char name[128] = {};
    UErrorCode status = U_ZERO_ERROR;
    // U_EXTENDED_CHAR_NAME gives a label even to code points that have no Unicode name, such as
    // controls.
    u_charName(static_cast<UChar32>(c), U_EXTENDED_CHAR_NAME, name, sizeof name, &status);
    char code[16];
    // Pads to at least four hex digits: 0xA0 prints as U+00A0, 0x1F600 as U+1F600.
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return std::string(code) + " " + name;
}

// ---------------------------------------------------------------------------------------------
// Word frequencies: gzip of a MessagePack list, item i (i >= 1) the words of about 10^(-i/100)

struct Reader {
    // Borrowed, so the bytes must outlive the Reader; p is the offset of the next byte to read.
    const std::string& b;
    size_t p = 0;
    // at() throws std::out_of_range when a read runs past the end, which main reports as a failure
    // instead of reading stray memory.
    uint8_t U8() { return static_cast<uint8_t>(b.at(p++)); }
    // Reads n bytes as a big-endian unsigned number, the byte order MessagePack uses for lengths:
    // bytes 01 02 give 258.
    uint64_t Be(int n)
    {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | U8();
        return v;
    }
};

// Calls `word(bucket, text)` for each string of each list item past the header.
void ReadBuckets(const std::string& bytes, const std::function<void(int, const std::string&)>& word)
{
    Reader r{bytes};
    // At depth 0 is the outer list, and each of its items passes its own index down as the bucket;
    // deeper values inherit it. Strings at depth 2, inside an item's list, are the words, and item
    // 0, the header, is dropped by the bucket >= 1 test.
    std::function<void(int depth, int bucket)> value = [&](int depth, int bucket) {
        const uint8_t t = r.U8();
        auto array = [&](uint64_t n) {
            for (uint64_t i = 0; i < n; ++i)
                value(depth + 1, depth == 0 ? static_cast<int>(i) : bucket);
        };
        // Keys and values of a map both get bucket -1, so no string inside a map is ever taken as
        // a word.
        auto map = [&](uint64_t n) {
            for (uint64_t i = 0; i < 2 * n; ++i)
                value(depth + 1, -1);
        };
        auto str = [&](uint64_t n) {
            // If n runs past the end, substr stops at the end but p still moves past it, so the
            // next read throws.
            std::string s = r.b.substr(r.p, n);
            r.p += n;
            if (depth == 2 && bucket >= 1)
                word(bucket, s);
        };
        // Single-byte values with no payload: positive and negative fixints, nil, false and true.
        if (t <= 0x7f || t >= 0xe0 || t == 0xc0 || t == 0xc2 || t == 0xc3)
            return;
        // fixarray, fixmap and fixstr keep their length in the low bits of the type byte: 0x93 is
        // an array of three, 0xa5 a string of five.
        if ((t & 0xf0) == 0x90)
            return array(t & 0x0f);
        if ((t & 0xf0) == 0x80)
            return map(t & 0x0f);
        if ((t & 0xe0) == 0xa0)
            return str(t & 0x1f);
        switch (t) {
        // str 8/16/32, array 16/32 and map 16/32 each carry a big-endian length of 1, 2 or 4 bytes
        // after the type byte.
        case 0xd9: return str(r.Be(1));
        case 0xda: return str(r.Be(2));
        case 0xdb: return str(r.Be(4));
        case 0xdc: return array(r.Be(2));
        case 0xdd: return array(r.Be(4));
        case 0xde: return map(r.Be(2));
        case 0xdf: return map(r.Be(4));
        // Unsigned and signed integers and floats are skipped by their fixed payload sizes of 1,
        // 2, 4 or 8 bytes.
        case 0xcc: case 0xd0: r.p += 1; return;
        case 0xcd: case 0xd1: r.p += 2; return;
        case 0xce: case 0xd2: case 0xca: r.p += 4; return;
        case 0xcf: case 0xd3: case 0xcb: r.p += 8; return;
        // bin, ext and any other type end the read with an exception.
        default: throw std::runtime_error("MessagePack type not read here");
        }
    };
    value(0, -1);
}

struct Word {
    std::string text; // small letters, UTF-8
    // Only ratios of frequencies matter: WeighWords divides by the total, and DrawTexts by the
    // sum.
    double frequency;
};

std::vector<Word> ReadWords(const std::string& path)
{
    // Decompression is left to an external gzip; the path goes to the shell inside single quotes.
    FILE* pipe = ::popen(("gzip -dc '" + path + "'").c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot read " + path);
    std::string bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        bytes.append(buffer, n);
    // A nonzero exit from gzip or no output at all means the list is unusable, and both cases
    // throw.
    if (::pclose(pipe) != 0 || bytes.empty())
        throw std::runtime_error("cannot read " + path);
    std::vector<Word> words;
    // Bucket 100 gives 10^-1 = 0.1, and bucket 250 gives 10^-2.5, about 0.00316; the int is
    // divided by a double, so nothing is rounded to whole numbers.
    ReadBuckets(bytes, [&](int bucket, const std::string& w) { words.push_back({w, std::pow(10.0, -bucket / 100.0)}); });
    return words;
}

// ---------------------------------------------------------------------------------------------
// Languages

struct Language {
    const char* code;
    // The locale handed to ICU for uppercasing; the list code sh uses hr here.
    const char* icuLocale;
    // Written after the customer name in invoice texts; every suffix is ASCII, so each encoding
    // can write it.
    const char* companySuffix;
    std::vector<int> encodings; // indexes into kEncodings
};
// The order of each language's encodings only sets the order of output rows; hu and de are weighed
// in all four encodings, the other six in kEncodings 0 and 1, giving 20 language-encoding pairs.
const std::vector<Language> kLanguages = {
    {"sk", "sk", "s.r.o.", {0, 1}},          {"cs", "cs", "s.r.o.", {0, 1}},
    {"pl", "pl", "sp. z o.o.", {0, 1}},      {"hu", "hu", "Kft.", {0, 1, 2, 3}},
    {"de", "de", "GmbH", {2, 3, 0, 1}},      {"ro", "ro", "S.R.L.", {0, 1}},
    {"sl", "sl", "d.o.o.", {0, 1}},          {"sh", "hr", "d.o.o.", {0, 1}},
};

enum class Case { Lower, Title, Upper };
// Indexed by the value of Case, so its order must follow the enum.
const char* kCaseNames[] = {"lower", "Title", "UPPER"};

// Romanian s and t with a comma below as the 8-bit encodings write them: with the cedilla.
std::string RomanianCedilla(std::string s)
{
    // Searching restarts from the start after each replacement; since no replacement contains its
    // searched text, each inner loop ends.
    const std::pair<const char*, const char*> pairs[] = {
        {"ș", "ş"}, {"ț", "ţ"}, {"Ș", "Ş"}, {"Ț", "Ţ"}};
    for (const auto& [from, to] : pairs)
        for (size_t at; (at = s.find(from)) != std::string::npos;)
            s.replace(at, std::strlen(from), to);
    return s;
}

std::string Cased(const std::string& word, Case c, const Language& language)
{
    // Upper gets the language's locale and Title gets none; for ro the cedilla forms are then put
    // in, so those are the forms that get encoded and checked.
    std::string out = c == Case::Lower ? word : c == Case::Title ? Title(word) : Upper(word, language.icuLocale);
    if (std::string(language.code) == "ro")
        out = RomanianCedilla(out);
    return out;
}

// Words of letters only, lowercase, as the lists hold them, with Romanian's cedilla forms.
std::vector<Word> LetterWords(const std::vector<Word>& words)
{
    // Keeps, in list order, only the words AllLetters accepts, so words with digits, apostrophes
    // or hyphens drop out; frequencies stay as read, and totals then cover only the kept words.
    std::vector<Word> out;
    for (const Word& w : words)
        if (AllLetters(w.text))
            out.push_back(w);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Running tasks in threads

void Parallel(size_t count, unsigned threads, const std::function<void(size_t)>& task)
{
    // The atomic counter hands out each index from 0 to count-1 exactly once, so task must be
    // callable concurrently for different indexes and must write only to its own slot or under a
    // lock.
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            // The post-increment claims an index and advances the counter in one step, so no two
            // threads get the same i.
            for (size_t i; (i = next++) < count;)
                task(i);
        });
    // Every task is finished before the caller reads any results.
    for (auto& t : pool)
        t.join();
}

// ---------------------------------------------------------------------------------------------
// 1. Words, weighed by frequency

std::string WordDocument(const Encoding& encoding, const std::string& encodedWord)
{
    // The spaces keep the word apart from the tags on both sides.
    return Document(encoding, "  <cbc:Note> " + encodedWord + " </cbc:Note>\n");
}

struct WordRow {
    // total, refused and both sum frequencies; forms and formsRefused count word forms; skipped
    // counts forms the encoding cannot write, which stay out of every other figure.
    double total = 0, refused = 0, both = 0;
    size_t forms = 0, formsRefused = 0, skipped = 0;
    std::vector<std::pair<double, std::string>> examples;
};

void WeighWords(const std::map<std::string, std::vector<Word>>& lists, unsigned threads, std::ostream& out)
{
    struct Task {
        const Language* language;
        int encoding;
        Case c;
    };
    // One task per language, encoding and case: 6 languages × 2 encodings × 3 cases plus 2 × 4 × 3
    // gives 60 rows.
    std::vector<Task> tasks;
    for (const Language& l : kLanguages)
        for (int e : l.encodings)
            for (Case c : {Case::Lower, Case::Title, Case::Upper})
                tasks.push_back({&l, e, c});
    // Each task writes only its own row, so no lock is needed.
    std::vector<WordRow> rows(tasks.size());
    Parallel(tasks.size(), threads, [&](size_t i) {
        const Task& t = tasks[i];
        const Encoding& encoding = kEncodings[t.encoding];
        WordRow& row = rows[i];
        for (const Word& w : lists.at(t.language->code)) {
            const std::string form = Cased(w.text, t.c, *t.language);
            const auto bytes = Encode(form, encoding);
            // A form the encoding cannot write is counted apart and is neither weighed nor
            // checked.
            if (!bytes) {
                ++row.skipped;
                continue;
            }
            row.total += w.frequency;
            ++row.forms;
            const Verdict v = Check(WordDocument(encoding, *bytes));
            if (v.refused) {
                row.refused += w.frequency;
                ++row.formsRefused;
                if (v.bothReadings)
                    row.both += w.frequency;
                row.examples.push_back({w.frequency, form});
            }
        }
        // Sorting through reverse iterators orders descending, so the most frequent refused forms
        // come first; ties are broken by the form text, also descending.
        std::sort(row.examples.rbegin(), row.examples.rend());
    });
    for (size_t i = 0; i < tasks.size(); ++i) {
        const WordRow& r = rows[i];
        // The percentages are by frequency weight, not by count: refused forms weighing 0.1 and
        // 0.01 out of a total of 1.1 print 10. If every form is skipped, the total is zero and the
        // percentages come out as not-a-number.
        out << "words\t" << tasks[i].language->code << '\t' << kCaseNames[static_cast<int>(tasks[i].c)] << '\t'
            << kEncodings[tasks[i].encoding].declared << '\t' << 100.0 * r.refused / r.total << '\t'
            << 100.0 * r.both / r.total << '\t' << r.formsRefused << '\t' << r.forms << '\t' << r.skipped << '\t';
        // At most ten examples, the most frequent first.
        for (size_t k = 0; k < r.examples.size() && k < 10; ++k)
            out << (k ? " " : "") << r.examples[k].second;
        out << '\n';
    }
}

// ---------------------------------------------------------------------------------------------
// 2. Invoice-like texts: a customer, a street, a city and five item lines of frequent words

constexpr int kTexts = 1000;

struct InvoiceText {
    // Drawn words stay in small letters as the lists hold them; casing is applied only when the
    // body is written, so one draw serves all three cases.
    std::vector<std::string> name, street, city;
    std::vector<std::vector<std::string>> items;
    int house = 0, postal = 0;
};

std::vector<InvoiceText> DrawTexts(const std::vector<Word>& pool, uint64_t seed)
{
    // cumulative[i] is the sum of frequencies up to and including word i, so word i owns the
    // stretch between cumulative[i-1] and cumulative[i].
    std::vector<double> cumulative;
    double sum = 0;
    for (const Word& w : pool)
        cumulative.push_back(sum += w.frequency);
    std::mt19937_64 random(seed);
    // The top 53 bits of a 64-bit draw, scaled by 2^-53, give a double spread evenly over [0, 1).
    auto uniform = [&] { return static_cast<double>(random() >> 11) * 0x1.0p-53; };
    auto word = [&] {
        const double at = uniform() * sum;
        // upper_bound finds the first word whose running sum exceeds at: with frequencies 0.5, 0.3
        // and 0.2 (sums 0.5, 0.8, 1.0), an at of 0.6 picks the second word. The min guards against
        // at rounding up to sum itself; the pool must not be empty.
        const size_t i = static_cast<size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), at) - cumulative.begin());
        return pool[std::min(i, pool.size() - 1)].text;
    };
    // Inclusive at both ends: between(1, 3) yields 1, 2 or 3.
    auto between = [&](int low, int high) { return low + static_cast<int>(random() % static_cast<uint64_t>(high - low + 1)); };
    std::vector<InvoiceText> texts(kTexts);
    // Draws come in one fixed order for each text, so a given seed and pool always give the same
    // texts.
    for (InvoiceText& t : texts) {
        for (int k = between(1, 3); k > 0; --k)
            t.name.push_back(word());
        for (int k = between(1, 2); k > 0; --k)
            t.street.push_back(word());
        for (int k = between(1, 2); k > 0; --k)
            t.city.push_back(word());
        t.items.resize(5);
        for (auto& item : t.items)
            for (int k = between(3, 6); k > 0; --k)
                item.push_back(word());
        t.house = between(1, 199);
        // A five-digit postal code, which InvoiceBody prints as two groups.
        t.postal = between(10000, 99999);
    }
    return texts;
}

std::string Joined(const std::vector<std::string>& words, Case c, const Language& language)
{
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : " ") + Cased(w, c, language);
    return out;
}

// The text as the fields of an invoice hold it, UTF-8; the encoding writes every word of it.
std::string InvoiceBody(const InvoiceText& t, Case c, const Language& language)
{
    std::ostringstream body;
    // The postal code splits by 100: 12345 prints as "123 45", and a remainder below 10 prints as
    // one digit, so 12305 gives "123 5".
    body << "  <cac:AccountingCustomerParty><cac:Party>\n"
         << "    <cac:PartyName><cbc:Name>" << Joined(t.name, c, language) << ", " << language.companySuffix
         << "</cbc:Name></cac:PartyName>\n"
         << "    <cac:PostalAddress><cbc:StreetName>" << Joined(t.street, c, language) << ' ' << t.house
         << "</cbc:StreetName><cbc:CityName>" << Joined(t.city, c, language) << "</cbc:CityName><cbc:PostalZone>"
         << t.postal / 100 << ' ' << t.postal % 100 << "</cbc:PostalZone></cac:PostalAddress>\n"
         << "  </cac:Party></cac:AccountingCustomerParty>\n";
    for (size_t line = 1; line <= t.items.size(); ++line)
        body << "  <cac:InvoiceLine><cbc:ID>" << line << "</cbc:ID><cbc:InvoicedQuantity unitCode=\"H87\">"
             << (line + 1) * 3 << "</cbc:InvoicedQuantity><cac:Item><cbc:Name>" << Joined(t.items[line - 1], c, language)
             << "</cbc:Name></cac:Item></cac:InvoiceLine>\n";
    return body.str();
}

void WeighInvoices(const std::map<std::string, std::vector<Word>>& lists, unsigned threads, std::ostream& out)
{
    struct Task {
        const Language* language;
        int encoding;
    };
    // One task per language and encoding, 20 in all; each task runs all three cases.
    std::vector<Task> tasks;
    for (const Language& l : kLanguages)
        for (int e : l.encodings)
            tasks.push_back({&l, e});
    struct Row {
        // Indexed by the value of Case: counts of refused texts and of those with both readings,
        // and the first refused customer name.
        int refused[3] = {}, both[3] = {};
        std::string example[3];
    };
    std::vector<Row> rows(tasks.size());
    Parallel(tasks.size(), threads, [&](size_t i) {
        const Task& t = tasks[i];
        const Encoding& encoding = kEncodings[t.encoding];
        // Words the encoding writes in every case, so that each text is one of the language.
        std::vector<Word> pool;
        for (const Word& w : lists.at(t.language->code))
            if (Encode(Cased(w.text, Case::Upper, *t.language), encoding) &&
                Encode(Cased(w.text, Case::Lower, *t.language), encoding) &&
                Encode(Cased(w.text, Case::Title, *t.language), encoding))
                pool.push_back(w);
        // The seed depends only on the language's position in kLanguages, so runs repeat, and two
        // encodings with equal pools draw the same texts.
        const uint64_t seed = 62 + static_cast<uint64_t>(t.language - kLanguages.data());
        for (const InvoiceText& text : DrawTexts(pool, seed))
            for (Case c : {Case::Lower, Case::Title, Case::Upper}) {
                const int k = static_cast<int>(c);
                const std::string body = InvoiceBody(text, c, *t.language);
                const auto bytes = Encode(body, encoding);
                // The pool filter and the ASCII markup and suffix are meant to make every body
                // writable, so a body that is not is treated as an error and not skipped.
                if (!bytes)
                    throw std::runtime_error("a text of writable words is not written");
                const Verdict v = Check(Document(encoding, *bytes));
                // The bools add as 0 or 1.
                rows[i].refused[k] += v.refused;
                rows[i].both[k] += v.bothReadings;
                // Only the first refused text of each case keeps its customer name as the example.
                if (v.refused && rows[i].example[k].empty())
                    rows[i].example[k] = Joined(text.name, c, *t.language);
            }
    });
    for (size_t i = 0; i < tasks.size(); ++i)
        for (int k = 0; k < 3; ++k)
            out << "invoices\t" << tasks[i].language->code << '\t' << kCaseNames[k] << '\t'
                << kEncodings[tasks[i].encoding].declared << '\t' << 100.0 * rows[i].refused[k] / kTexts << '\t'
                << 100.0 * rows[i].both[k] / kTexts << '\t' << rows[i].refused[k] << '\t' << kTexts << '\t'
                << rows[i].example[k] << '\n';
}

// ---------------------------------------------------------------------------------------------
// 3. Pastes: each character people paste, in UTF-8 inside honest 8-bit text, beside each kind
//    of neighbour

enum class PasteKind { Letter, Sign, Invisible };
const char* kPasteKindNames[] = {"letter", "sign", "invisible"};

void AddSet(std::map<char32_t, PasteKind>& set, const USet* s, PasteKind kind, bool withCases)
{
    // ASCII is never added; withCases also brings in each character's upper, lower and title forms
    // that lie past ASCII. emplace never overwrites, so a character keeps the kind of whichever
    // set added it first.
    auto add = [&](UChar32 c) {
        if (c < 0x80)
            return;
        set.emplace(static_cast<char32_t>(c), kind);
        if (withCases) {
            for (UChar32 o : {u_toupper(c), u_tolower(c), u_totitle(c)})
                if (o >= 0x80)
                    set.emplace(static_cast<char32_t>(o), kind);
        }
    };
    const int32_t items = uset_getItemCount(s);
    for (int32_t i = 0; i < items; ++i) {
        UChar32 start, end;
        UChar str[64];
        UErrorCode status = U_ZERO_ERROR;
        // uset_getItem returns 0 for a range item and fills start and end; otherwise it returns
        // the length of a string item, whose code points are then added one by one.
        const int32_t len = uset_getItem(s, i, &start, &end, str, 64, &status);
        if (len == 0) {
            for (UChar32 c = start; c <= end; ++c)
                add(c);
        } else {
            for (int32_t j = 0; j < len;) {
                UChar32 c;
                // U16_NEXT joins a surrogate pair into one code point.
                U16_NEXT(str, j, len, c);
                add(c);
            }
        }
    }
}

// The letters of every locale's standard exemplar set, small and capital; the punctuation of
// every locale, the currency signs and the signs an invoice holds; the invisible characters
// copied text carries.
std::map<char32_t, PasteKind> PasteSet()
{
    std::map<char32_t, PasteKind> set;
    const char32_t invisible[] = {0x00A0, 0x00AD, 0x034F, 0x061C, 0x115F, 0x1160, 0x180E, 0x2000, 0x2001, 0x2002,
                                  0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x200B,
                                  0x200C, 0x200D, 0x200E, 0x200F, 0x2028, 0x2029, 0x202A, 0x202B, 0x202C,
                                  0x202D, 0x202E, 0x202F, 0x205F, 0x2060, 0x2061, 0x2062, 0x2063, 0x2064,
                                  0x2066, 0x2067, 0x2068, 0x2069, 0x3000, 0x3164, 0xFEFF, 0xFFA0, 0xFE0F};
    // The invisible characters go in first, so a locale that lists one of them as punctuation
    // cannot turn it into a sign, since emplace never overwrites.
    for (char32_t c : invisible)
        set.emplace(c, PasteKind::Invisible);
    // Each available locale in turn; one whose data cannot be opened is skipped.
    for (int32_t i = 0; i < uloc_countAvailable(); ++i) {
        UErrorCode status = U_ZERO_ERROR;
        ULocaleData* data = ulocdata_open(uloc_getAvailable(i), &status);
        if (U_FAILURE(status))
            continue;
        // Standard exemplars are letters and bring their case forms; punctuation exemplars are
        // signs and do not.
        for (auto [type, kind] : {std::pair{ULOCDATA_ES_STANDARD, PasteKind::Letter},
                                  std::pair{ULOCDATA_ES_PUNCTUATION, PasteKind::Sign}}) {
            status = U_ZERO_ERROR;
            USet* s = ulocdata_getExemplarSet(data, nullptr, 0, type, &status);
            if (U_SUCCESS(status) && s) {
                AddSet(set, s, kind, kind == PasteKind::Letter);
                uset_close(s);
            }
        }
        ulocdata_close(data);
    }
    // Currency signs, and the signs of units, quotes, dashes, bullets and marks an invoice holds.
    UErrorCode status = U_ZERO_ERROR;
    // [:Sc:] is the Unicode currency symbol category.
    USet* currency = uset_openPattern(u"[[:Sc:]]", -1, &status);
    AddSet(set, currency, PasteKind::Sign, false);
    uset_close(currency);
    const std::string signs =
        "°²³¹½¼¾⅓⅔⅛⅜⅝⅞×÷±µ§¶©®™℠№‰‱•·…–—‒―‑‐‘’‚‛“”„‟«»‹›†‡′″‴√∞≤≥≠≈∑∆Ω℃℉ℓ℮←→↑↓↔⇒✓✔✗✘☎✆☐☑☒★☆■□▪▫●○◦‣⁄∕−∙⋅¦¬¯´¸¨¡¿ªº⌀∅"
        "⁰⁴⁵⁶⁷⁸⁹⁺⁻₀₁₂₃₄₅₆₇₈₉㎡㎥㎏㎞㎝㎜㎖ℹ⌘⏎﹪％＃＆＋－．／：；＝？＠";
    // Characters already in the set keep their kind; only new ones become signs.
    for (char32_t c : ToU32(signs))
        set.emplace(c, PasteKind::Sign);
    return set;
}

// The neighbours a paste may stand between, as UTF-8 written in the encoding: before it (the
// field's text up to it) and after it (the text after it). A neighbour the encoding cannot write
// is left out.
struct Neighbour {
    std::string kind;
    std::string text;
};

std::vector<std::string> Writable(const std::vector<std::string>& candidates, const Encoding& encoding, size_t most)
{
    // Keeps, in order, up to `most` candidates that the encoding can write; fewer come back if
    // fewer are writable.
    std::vector<std::string> out;
    for (const std::string& c : candidates)
        if (out.size() < most && Encode(c, encoding))
            out.push_back(c);
    return out;
}

std::pair<std::vector<Neighbour>, std::vector<Neighbour>> Neighbours(const Encoding& encoding)
{
    // WeighPastes dereferences each Encode result unchecked, so every neighbour text must be
    // writable; the fixed texts below are ASCII apart from the no-break space.
    const auto smalls = Writable({"á", "č", "ő", "é", "ö", "ž", "ß", "ă"}, encoding, 3);
    const auto capitals = Writable({"Á", "Č", "Ő", "É", "Ö", "Ž", "Ă"}, encoding, 3);
    const auto signs = Writable({"€", "°", "„", "§", "–", "“", "×", "«"}, encoding, 3);
    const std::vector<std::string> punctuation = {".", "(", "\""};
    const std::string nbsp = "\u00A0";
    // "markup" is empty, so the paste touches the tag itself; "A-Z inside" and "A-Z start" differ
    // in whether the capital sits inside a capital word or opens a word.
    std::vector<Neighbour> before = {{"markup", ""},        {"blank", "Firma "},        {"digit", "Firma 12"},
                                     {"a-z", "Firma ab"},   {"A-Z inside", "FIRMA AB"}, {"A-Z start", "Firma A"},
                                     {"nbsp", "Firma" + nbsp}};
    std::vector<Neighbour> after = {{"markup", ""},  {"blank", " s.r.o."}, {"digit", "12 ks"},
                                    {"a-z", "ab s"}, {"A-Z", "AB S"},      {"nbsp", nbsp + "s.r.o."}};
    // Each capital adds two neighbours before and one after, so there are at most 7 + 3 + 6 + 3 +
    // 3 = 22 neighbours before and 6 + 3 + 3 + 3 + 3 = 18 after.
    for (const auto& s : smalls) {
        before.push_back({"small past ASCII", "Firma a" + s});
        after.push_back({"small past ASCII", s + "a"});
    }
    for (const auto& c : capitals) {
        before.push_back({"capital past ASCII inside", "FIRMA A" + c});
        before.push_back({"capital past ASCII start", "Firma " + c});
        after.push_back({"capital past ASCII", c + "A"});
    }
    for (const auto& p : punctuation) {
        before.push_back({"punctuation", "Firma " + p});
        after.push_back({"punctuation", p + " x"});
    }
    for (const auto& s : signs) {
        before.push_back({"sign", "Firma 5" + s});
        after.push_back({"sign", s + " 5"});
    }
    return {before, after};
}

void WeighPastes(unsigned threads, const std::vector<std::string>& honestNotes, std::ostream& out)
{
    const std::map<char32_t, PasteKind> set = PasteSet();
    // The set is already ordered by code point; copying it to a vector lets Parallel reach it by
    // index.
    std::vector<std::pair<char32_t, PasteKind>> characters(set.begin(), set.end());
    for (int e = 0; e < 4; ++e) {
        const Encoding& encoding = kEncodings[e];
        const auto [before, after] = Neighbours(encoding);
        struct Encoded {
            std::string kind, bytes;
        };
        std::vector<Encoded> beforeBytes, afterBytes;
        for (const auto& n : before)
            beforeBytes.push_back({n.kind, *Encode(n.text, encoding)});
        for (const auto& n : after)
            afterBytes.push_back({n.kind, *Encode(n.text, encoding)});
        // The field alone among ASCII markup, and beside a note of honest 8-bit text.
        std::vector<std::string> notes = {""};
        // A note the encoding cannot write is left out, so the number of contexts can differ
        // between encodings.
        for (const auto& note : honestNotes)
            if (auto bytes = Encode(note, encoding))
                notes.push_back("  <cbc:Note>" + *bytes + "</cbc:Note>\n");
        struct Result {
            size_t sent = 0;
            std::string firstContext;
        };
        // results[i] belongs only to character i's task; only byNeighbours, which all tasks share,
        // needs the mutex.
        std::vector<Result> results(characters.size());
        // Placements sent by the kinds of neighbour, for telling where the check lets pastes by.
        std::map<std::string, size_t> byNeighbours;
        std::mutex byNeighboursLock;
        Parallel(characters.size(), threads, [&](size_t i) {
            // The paste stays in UTF-8 while everything around it is in the encoding.
            const std::string paste = Utf8(characters[i].first);
            for (const auto& note : notes)
                for (const auto& b : beforeBytes)
                    for (const auto& a : afterBytes) {
                        const std::string doc =
                            Document(encoding, note + "  <cbc:Name>" + b.bytes + paste + a.bytes + "</cbc:Name>\n");
                        // Each placement the check does not refuse is counted twice: once per
                        // neighbour pair over all characters, and once for its own character.
                        if (!Check(doc).refused) {
                            {
                                std::lock_guard<std::mutex> hold(byNeighboursLock);
                                ++byNeighbours[kPasteKindNames[static_cast<int>(characters[i].second)] + std::string(" ") +
                                               b.kind + " | " + a.kind];
                            }
                            // The post-increment lets the first placement let through record its
                            // context as the example.
                            if (results[i].sent++ == 0)
                                results[i].firstContext = b.kind + " | " + a.kind + (note.empty() ? "" : ", beside honest note");
                        }
                    }
        });
        // With 4 notes, 22 neighbours before and 18 after, this comes to 1584 placements per
        // character.
        const size_t contexts = notes.size() * beforeBytes.size() * afterBytes.size();
        for (const auto& [neighbours, n] : byNeighbours)
            out << "pastes-beside\t" << encoding.declared << '\t' << neighbours << '\t' << n << '\n';
        // One summary row per paste kind: characters with any placement let through, characters of
        // the kind, placements let through, and all placements of the kind.
        for (int k = 0; k < 3; ++k) {
            size_t chars = 0, charsSent = 0, docsSent = 0;
            std::vector<std::string> examples;
            std::map<std::string, int> scripts; // of the characters sent, for the summary
            for (size_t i = 0; i < characters.size(); ++i) {
                if (static_cast<int>(characters[i].second) != k)
                    continue;
                ++chars;
                if (results[i].sent) {
                    ++charsSent;
                    docsSent += results[i].sent;
                    UErrorCode status = U_ZERO_ERROR;
                    // Script of each character let through, tallied for the summary.
                    ++scripts[uscript_getName(uscript_getScript(static_cast<UChar32>(characters[i].first), &status))];
                    examples.push_back(CodeName(characters[i].first) + " [" + Utf8(characters[i].first) + "] " +
                                       std::to_string(results[i].sent) + "/" + std::to_string(contexts) + " e.g. " +
                                       results[i].firstContext);
                }
            }
            out << "pastes\t" << encoding.declared << '\t' << kPasteKindNames[k] << '\t' << charsSent << '\t' << chars
                << '\t' << docsSent << '\t' << chars * contexts << '\t';
            std::vector<std::pair<int, std::string>> byCount;
            for (const auto& [script, n] : scripts)
                byCount.push_back({-n, script});
            std::sort(byCount.begin(), byCount.end());
            for (size_t x = 0; x < byCount.size(); ++x)
                out << (x ? " " : "") << byCount[x].second << ':' << -byCount[x].first;
            out << '\t';
            for (size_t x = 0; x < examples.size(); ++x)
                out << (x ? "; " : "") << examples[x];
            out << '\n';
        }
    }
}

// ---------------------------------------------------------------------------------------------
// 4. Single texts seen refused or sent: honest text, and honest text with a paste in UTF-8

struct Example {
    std::string before, paste, after; // before and after written in the encoding, the paste in UTF-8
};

void CheckExamples(std::ostream& out)
{
    const std::vector<Example> examples = {
        {"MÔŽE BYŤ, s.r.o.", "", ""}, {"VÝŠKA STOLA", "", ""},  {"DATOVÁ SÍŤ", "", ""},
        {"KÔŠ NA PRÁDLO", "", ""},    {"OPRAVA VÝŤAHU", "", ""}, {"DÔŽE", "", ""},
        {"NÍŽINA", "", ""},           {"ÚŽINA 5", "", ""},       {"CĂŞTI AUDIO", "", ""},
        {"ľščťžýáíé", "", ""},        {"ĽŠČŤŽÝÁÍÉ", "", ""},     {"Îşi", "", ""},
        {"MŮŽE", "", ""},             {"TĚŽKO", "", ""},         {"SOUTĚŽ", "", ""},
        {"CZĘŚCI", "", ""},           {"RÓŻNYCH", "", ""},       {"PÓŹNIEJ", "", ""},
        {"MÔŽETE, SPÄŤ, PAMÄŤ", "", ""}, {"SÚŤAŽ, TÝŽDEŇ, VÄČŠINA", "", ""},
        {"Firma ", "\u2FFC", " s.r.o."}, {"Riadok jeden", "\u2028", "riadok dva"},
        {"Odsek", "\u2029", "Ďalší"},    {"LEGO", "®", "DUPLO"},    {"OMEGA", "Ω", ""},
        {"Firma ", "\u00A0", "s.r.o."},  {"Cena", "\u200B", " 5 €"}, {"Název", "\u00AD", "firmy"},
    };
    for (int e = 0; e < 4; ++e) {
        const Encoding& encoding = kEncodings[e];
        for (const Example& x : examples) {
            // Empty parts encode to empty strings; an example is skipped in any encoding that
            // cannot write its honest parts, and the paste goes in as UTF-8 bytes unchanged.
            const auto before = Encode(x.before, encoding);
            const auto after = Encode(x.after, encoding);
            if (!before || !after)
                continue;
            const Verdict v = Check(Document(encoding, "  <cbc:Name>" + *before + x.paste + *after + "</cbc:Name>\n"));
            // The label shows the honest parts in UTF-8 with the paste's code and name in
            // brackets, such as "Firma [U+00A0 NO-BREAK SPACE]s.r.o.".
            out << "example\t" << encoding.declared << '\t' << x.before
                << (x.paste.empty() ? "" : "[" + CodeName(ToU32(x.paste)[0]) + "]") << x.after << '\t'
                << (!v.refused ? "sent" : v.bothReadings ? "refused, both readings" : "refused") << '\n';
        }
    }
}

// A list of the paste set, for keeping beside the figures.
void ListPasteSet(std::ostream& out)
{
    // Rows come in code point order, the map's own, giving the kind, the code and name, and the
    // character.
    for (const auto& [c, kind] : PasteSet())
        out << kPasteKindNames[static_cast<int>(kind)] << '\t' << CodeName(c) << '\t' << Utf8(c) << '\n';
}

} // namespace

int main(int argc, char** argv)
{
    const std::string usage =
        "usage: encoding-weigh <word-frequencies folder> [words] [invoices] [examples] [pastes] [paste-set]\n";
    if (argc < 2) {
        std::cerr << usage;
        return 2;
    }
    std::set<std::string> parts;
    // Any further arguments name parts; unknown names are ignored.
    for (int i = 2; i < argc; ++i)
        parts.insert(argv[i]);
    // With no part named, the four weighing parts run; paste-set runs only when asked for.
    if (parts.empty())
        parts = {"words", "invoices", "examples", "pastes"};
    // At least one thread even when hardware_concurrency reports 0, and at most three.
    const unsigned threads = std::max(1u, std::min(3u, std::thread::hardware_concurrency()));
    try {
        // paste-set ends the run by itself, ignoring any other parts named.
        if (parts.count("paste-set")) {
            ListPasteSet(std::cout);
            return 0;
        }
        std::map<std::string, std::vector<Word>> lists;
        // Word lists are read only for the parts that use them, from small_<code>.msgpack.gz in
        // the given folder; a list that cannot be read ends the run.
        if (parts.count("words") || parts.count("invoices"))
            for (const Language& l : kLanguages)
                lists[l.code] = LetterWords(ReadWords(std::string(argv[1]) + "/small_" + l.code + ".msgpack.gz"));
        // The parts run in this fixed order, whatever the order of the arguments.
        if (parts.count("words"))
            WeighWords(lists, threads, std::cout);
        if (parts.count("invoices"))
            WeighInvoices(lists, threads, std::cout);
        if (parts.count("examples"))
            CheckExamples(std::cout);
        if (parts.count("pastes"))
            WeighPastes(threads, {"Dodávka tovaru, Žilina", "Lieferung für Köln", "Szállítás Győr"}, std::cout);
    } catch (const std::exception& failure) {
        // Failures caught here give exit status 1, while a usage error gives 2.
        std::cerr << "encoding-weigh: " << failure.what() << '\n';
        return 1;
    }
    return 0;
}
