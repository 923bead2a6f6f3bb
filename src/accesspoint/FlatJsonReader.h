#pragma once

#include "platform/Json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One scalar value of a JSON answer with the property name it belongs to.
struct TFlatJsonEntry {
    bool InArray = false;        // the name was read inside an array
    std::int32_t ArrayIndex = 0; // when InArray: arrays opened so far (an ordinal, not a position)
    std::string ArrayName;       // when InArray: the name before the last opened array
    std::string Key;             // the last property name read before the value
    std::string Value;           // integer "%lld", float with 3 decimals, string, "true"/"false", "" for null
};

// Reads the access point's JSON answers: flattens one into key/value entries (Parse, GetValue)
// and reads single fields of the items of a top-level array (GetArrayItemField).
class TFlatJsonReader {
public:
    // Keeps the text; nothing is parsed yet.
    explicit TFlatJsonReader(std::string json);
    TFlatJsonReader(const TFlatJsonReader&) = delete;
    TFlatJsonReader& operator=(const TFlatJsonReader&) = delete;

    // Rebuilds the entries from the text and returns their number. Throws
    // platform::EJsonReaderException on text that is not JSON (entries before the fault stay);
    // a text that ends early, the empty text included, is no error.
    int Parse();

    // The value of the next entry whose key equals `key` exactly, searching from the first entry
    // when `restart`, else from after the last match; "" when there is none. Never throws.
    std::string GetValue(const std::string& key, bool restart);

    // Field `fieldName` of item `index` (from 0) of the array under `arrayName` at the top level:
    // a string's characters, a number or true/false/null as written, an object or array as JSON
    // text; "" when anything on the way is missing or not JSON. Never throws.
    std::string GetArrayItemField(const std::string& arrayName, const std::string& fieldName,
                                  std::int32_t index) const;

    // The entries of the last Parse, in document order.
    const std::vector<TFlatJsonEntry>& GetEntries() const { return Entries; }

    // True when the last Parse read invalid UTF-8 or a lone surrogate escape as U+FFFD: its
    // values are then not exactly what the text held.
    bool ReplacedInvalidUnicode() const { return Replaced; }

private:
    std::string Json;
    TFlatJsonEntry Current;
    std::vector<TFlatJsonEntry> Entries;
    std::size_t Cursor = 0;
    bool Replaced = false;
    // The text parsed once for GetArrayItemField: reading every field of a list would otherwise
    // parse the whole answer once per field (a minute for a thousand documents).
    mutable std::optional<std::optional<platform::JsonValue>> Document;
};
