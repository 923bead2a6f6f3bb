#pragma once

#include "platform/Exception.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// A text that is not JSON, met while reading it token by token.
class EJsonReaderException : public Exception {
public:
    using Exception::Exception;
};

// Receives the tokens of a JSON text in document order. Texts are UTF-8 with escapes decoded.
class IJsonTokenSink {
public:
    virtual ~IJsonTokenSink() = default;
    virtual void StartObject() {}
    virtual void EndObject() {}
    virtual void StartArray() {}
    virtual void EndArray() {}
    virtual void PropertyName(const std::string& /*name*/) {}
    virtual void Integer(long long /*value*/) {}
    virtual void Float(double /*value*/) {}
    virtual void String(const std::string& /*value*/) {}
    virtual void Boolean(bool /*value*/) {}
    virtual void Null() {}
};

// The text with every byte that is not part of well-formed UTF-8, and every \u escape of a
// surrogate that is not one half of a pair, replaced by U+FFFD (the bytes EF BF BD, the escape
// "\ufffd"); nullopt when the text holds none. Servers that keep undecodable bytes send both.
std::optional<std::string> ReplaceInvalidUnicode(std::string_view text);

// Walks a JSON text token by token, reading what ReplaceInvalidUnicode replaces as U+FFFD.
// Returns true when it replaced anything. Throws EJsonReaderException at the first token that is
// not JSON, after the tokens before it were delivered; a text that simply ends (empty, or cut off
// where a name or value should follow) ends the walk without an error.
bool ReadJsonTokens(std::string_view text, IJsonTokenSink& sink);

// A read-only view of a parsed JSON document. Navigation cannot fail: what is absent is an
// empty value of kind Absent. Views share the document, so they stay valid on their own.
class JsonValue {
public:
    enum class Kind { Absent, Null, Boolean, Integer, Float, String, Array, Object };

    // The document of a JSON text, invalid Unicode read as ReadJsonTokens reads it; nullopt when
    // the text is not JSON or nests deeper than 512 arrays and objects.
    static std::optional<JsonValue> Parse(std::string_view text);

    // An Absent value.
    JsonValue() = default;
    // What the value is; Absent for a view of nothing.
    Kind GetKind() const;
    // True for an object, for an array.
    bool IsObject() const { return GetKind() == Kind::Object; }
    bool IsArray() const { return GetKind() == Kind::Array; }

    // Items of an array or pairs of an object; 0 for anything else.
    std::size_t Size() const;

    // The item at a position of an array; Absent outside the array or for a non-array.
    JsonValue Item(std::size_t index) const;

    // The first pair of an object with this exact name; Absent when there is none.
    JsonValue Member(std::string_view name) const;

    // The pairs of an object in document order; empty for anything else.
    std::vector<std::pair<std::string, JsonValue>> Members() const;

    // A string's characters; "" for every other kind.
    std::string AsString() const;

    // Compact JSON text of the value ("" for Absent); non-ASCII characters stay as they are.
    std::string ToJsonText() const;

private:
    struct Document;
    JsonValue(std::shared_ptr<const Document> document, const void* node);
    std::shared_ptr<const Document> document_;
    const void* node_ = nullptr;
};

// A compact JSON object of string members in the given order: {"a":"x","b":"y"}. Quotes,
// backslashes and control characters are escaped. Throws Exception for a text that is not UTF-8.
std::string JsonStringObject(const std::vector<std::pair<std::string, std::string>>& members);

// Appends `byte` as it stands inside a JSON string the library writes: quotes, backslashes and
// control characters escaped, every other byte as it is.
void AppendJsonEscapedByte(std::string& out, char byte);

} // namespace platform
