#include "platform/Json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace platform {

using OrderedJson = nlohmann::ordered_json;

namespace {

// The library's messages start with an internal tag ("[json.exception.parse_error.101] ").
std::string LibraryMessage(const std::exception& ex)
{
    std::string text = ex.what();
    if (!text.empty() && text.front() == '[') {
        const auto end = text.find("] ");
        if (end != std::string::npos)
            text.erase(0, end + 2);
    }
    return text;
}

class SaxAdapter : public nlohmann::json_sax<OrderedJson> {
public:
    explicit SaxAdapter(IJsonTokenSink& sink) : sink_(sink) {}

    bool null() override { sink_.Null(); return true; }
    bool boolean(bool value) override { sink_.Boolean(value); return true; }
    bool number_integer(number_integer_t value) override { sink_.Integer(value); return true; }
    bool number_unsigned(number_unsigned_t value) override
    {
        if (value <= static_cast<number_unsigned_t>(std::numeric_limits<long long>::max()))
            sink_.Integer(static_cast<long long>(value));
        else
            sink_.Float(static_cast<double>(value));
        return true;
    }
    bool number_float(number_float_t value, const string_t&) override { sink_.Float(value); return true; }
    bool string(string_t& value) override { sink_.String(value); return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { sink_.StartObject(); return true; }
    bool key(string_t& name) override { sink_.PropertyName(name); return true; }
    bool end_object() override { sink_.EndObject(); return true; }
    bool start_array(std::size_t) override { sink_.StartArray(); return true; }
    bool end_array() override { sink_.EndArray(); return true; }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override
    {
        const std::string message = LibraryMessage(ex);
        // Running out of text is the end of the walk, not a fault of the text read so far.
        if (message.find("unexpected end of input") == std::string::npos)
            error = message;
        return false;
    }

    std::string error;

private:
    IJsonTokenSink& sink_;
};

constexpr std::size_t kMaxJsonDepth = 512;

// Builds the document as the library's own parser does, except that a name met again in the
// same object is dropped with its value: the first pair counts. Linear in the text (the library's
// filtering callback rescans a container after each of its members).
class FirstPairDomBuilder : public nlohmann::json_sax<OrderedJson> {
public:
    bool null() override { return Put(nullptr); }
    bool boolean(bool value) override { return Put(value); }
    bool number_integer(number_integer_t value) override { return Put(value); }
    bool number_unsigned(number_unsigned_t value) override { return Put(value); }
    bool number_float(number_float_t value, const string_t&) override { return Put(value); }
    bool string(string_t& value) override { return Put(std::move(value)); }
    bool binary(binary_t& value) override { return Put(std::move(value)); }
    bool start_object(std::size_t) override { return Open(OrderedJson::object()); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(OrderedJson::array()); }
    bool end_array() override { return Close(); }

    bool key(string_t& name) override
    {
        if (skipped_ > 0)
            return true;
        duplicate_ = open_.back()->contains(name);
        name_ = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    OrderedJson root;

private:
    // Stores a value where the parser stands; nullptr when it is dropped.
    OrderedJson* Place(OrderedJson value)
    {
        if (skipped_ > 0)
            return nullptr;
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        OrderedJson& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        if (duplicate_)
            return nullptr;
        OrderedJson& slot = parent[name_];
        slot = std::move(value);
        return &slot;
    }

    bool Put(OrderedJson value)
    {
        Place(std::move(value));
        return true;
    }

    bool Open(OrderedJson container)
    {
        // Writing a value back as text recurses once per level: an answer nested a million deep
        // would overflow the stack. Real answers nest a few levels.
        if (open_.size() + skipped_ >= kMaxJsonDepth)
            return false;
        OrderedJson* placed = Place(std::move(container));
        if (placed)
            open_.push_back(placed);
        else
            ++skipped_; // a dropped container: everything up to its end is dropped too
        return true;
    }

    bool Close()
    {
        if (skipped_ > 0)
            --skipped_;
        else
            open_.pop_back();
        return true;
    }

    std::vector<OrderedJson*> open_; // the containers being filled, outermost first
    std::size_t skipped_ = 0;        // depth inside a dropped container
    string_t name_;
    bool duplicate_ = false;
};

} // namespace

namespace {

// Length of the well-formed UTF-8 sequence at `at` (1 to 4), 0 when the byte there starts none.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
    const unsigned lead = byte(0);
    if (lead < 0x80)
        return 1;
    const auto continuation = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(i) >= low && byte(i) <= high;
    };
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // No overlong forms (E0 80..9F) and no surrogates (ED A0..BF).
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // Nothing overlong (F0 80..8F) and nothing beyond U+10FFFF (F4 90..).
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

// The value of the escape "\uXXXX" at `at`; -1 when there is none.
long EscapedUnit(std::string_view text, std::size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    long value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

bool IsHighSurrogate(long unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(long unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::optional<std::string> ReplaceInvalidUnicode(std::string_view text)
{
    std::optional<std::string> mended;
    std::size_t copied = 0; // text before this is in `mended` already
    const auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
        if (!mended)
            mended.emplace().reserve(text.size() + 16);
        mended->append(text.substr(copied, at - copied));
        mended->append(with);
        copied = at + length;
    };
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '\\') {
            // Outside a string a backslash is no JSON anyway: escapes are read wherever they stand.
            const long unit = EscapedUnit(text, at);
            if (IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnit(text, at + 6))) {
                at += 12;
            } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
                replace(at, 6, "\\ufffd");
                at += 6;
            } else {
                at += at + 1 < text.size() ? 2 : 1;
            }
            continue;
        }
        const std::size_t length = Utf8SequenceLength(text, at);
        if (length == 0) {
            replace(at, 1, "\xEF\xBF\xBD");
            at += 1;
        } else {
            at += length;
        }
    }
    if (mended)
        mended->append(text.substr(copied));
    return mended;
}

bool ReadJsonTokens(std::string_view text, IJsonTokenSink& sink)
{
    const std::optional<std::string> mended = ReplaceInvalidUnicode(text);
    if (mended)
        text = *mended;
    SaxAdapter adapter(sink);
    OrderedJson::sax_parse(text.begin(), text.end(), &adapter);
    if (!adapter.error.empty())
        throw EJsonReaderException(adapter.error);
    return mended.has_value();
}

struct JsonValue::Document {
    OrderedJson root;
};

namespace {
const OrderedJson* Node(const void* node)
{
    return static_cast<const OrderedJson*>(node);
}
} // namespace

JsonValue::JsonValue(std::shared_ptr<const Document> document, const void* node)
    : document_(std::move(document)), node_(node)
{
}

std::optional<JsonValue> JsonValue::Parse(std::string_view text)
{
    const std::optional<std::string> mended = ReplaceInvalidUnicode(text);
    if (mended)
        text = *mended;
    auto document = std::make_shared<Document>();
    FirstPairDomBuilder builder;
    if (!OrderedJson::sax_parse(text.begin(), text.end(), &builder))
        return std::nullopt;
    document->root = std::move(builder.root);
    const void* root = &document->root;
    return JsonValue(std::move(document), root);
}

JsonValue::Kind JsonValue::GetKind() const
{
    if (!node_)
        return Kind::Absent;
    switch (Node(node_)->type()) {
    case nlohmann::json::value_t::null: return Kind::Null;
    case nlohmann::json::value_t::boolean: return Kind::Boolean;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return Kind::Integer;
    case nlohmann::json::value_t::number_float: return Kind::Float;
    case nlohmann::json::value_t::string: return Kind::String;
    case nlohmann::json::value_t::array: return Kind::Array;
    case nlohmann::json::value_t::object: return Kind::Object;
    default: return Kind::Absent;
    }
}

std::size_t JsonValue::Size() const
{
    if (!node_)
        return 0;
    const OrderedJson& node = *Node(node_);
    return node.is_array() || node.is_object() ? node.size() : 0;
}

JsonValue JsonValue::Item(std::size_t index) const
{
    if (!node_ || !Node(node_)->is_array() || index >= Node(node_)->size())
        return {};
    return JsonValue(document_, &(*Node(node_))[index]);
}

JsonValue JsonValue::Member(std::string_view name) const
{
    if (!node_ || !Node(node_)->is_object())
        return {};
    for (const auto& [key, value] : Node(node_)->items())
        if (key == name)
            return JsonValue(document_, &value);
    return {};
}

std::vector<std::pair<std::string, JsonValue>> JsonValue::Members() const
{
    std::vector<std::pair<std::string, JsonValue>> members;
    if (!node_ || !Node(node_)->is_object())
        return members;
    for (const auto& [key, value] : Node(node_)->items())
        members.emplace_back(key, JsonValue(document_, &value));
    return members;
}

std::string JsonValue::AsString() const
{
    if (!node_ || !Node(node_)->is_string())
        return {};
    return Node(node_)->get<std::string>();
}

std::string JsonValue::ToJsonText() const
{
    if (!node_)
        return {};
    return Node(node_)->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void AppendJsonEscapedByte(std::string& out, char c)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
        if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
}

namespace {

// The text as a JSON string, escaped as the library writes it; false for a text that is not UTF-8.
bool AppendJsonString(std::string& out, std::string_view text)
{
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            const std::size_t length = Utf8SequenceLength(text, i);
            if (length == 0)
                return false;
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        AppendJsonEscapedByte(out, text[i]);
        ++i;
    }
    out += '"';
    return true;
}

} // namespace

std::string JsonStringObject(const std::vector<std::pair<std::string, std::string>>& members)
{
    // Written straight, without building the library's document: the holds file writes tens of
    // thousands of these at once. A name given twice keeps the library's way (the last value at
    // the first place).
    bool twice = false;
    for (std::size_t i = 0; i < members.size() && !twice; ++i)
        for (std::size_t k = 0; k < i && !twice; ++k)
            twice = members[i].first == members[k].first;
    if (!twice) {
        std::string out = "{";
        for (const auto& [name, value] : members) {
            if (out.size() > 1)
                out += ',';
            bool utf8 = AppendJsonString(out, name);
            out += ':';
            utf8 = utf8 && AppendJsonString(out, value);
            if (!utf8)
                throw Exception("JSON text cannot be written: a value is not UTF-8 text");
        }
        out += '}';
        return out;
    }
    OrderedJson object = OrderedJson::object();
    for (const auto& [name, value] : members)
        object[name] = value;
    try {
        return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        // The library's text quotes the offending byte; the values may be secrets.
        throw Exception("JSON text cannot be written: a value is not UTF-8 text");
    }
}

} // namespace platform
