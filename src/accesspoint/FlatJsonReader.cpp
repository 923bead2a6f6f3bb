/*
 * Flattens JSON answers in two ways. Parse streams the text through platform::ReadJsonTokens into
 * a sink that records each scalar with the last property name and its array context, and GetValue
 * walks those entries with a cursor kept between calls. GetArrayItemField instead parses the text
 * into a JsonValue tree once, caches it in Document, and reads one field of one item.
 */
#include "accesspoint/FlatJsonReader.h"

#include "platform/NumberText.h"

#include <utility>

namespace {

// One flag for "inside an array", not a stack: the end of an inner array clears it although an
// outer array is still open; readers of the entries rely on this flat picture.
class FlatteningSink : public platform::IJsonTokenSink {
public:
    FlatteningSink(TFlatJsonEntry& current, std::vector<TFlatJsonEntry>& entries)
        : current_(current), entries_(entries)
    {
    }

    void StartArray() override
    {
        // The count is never decreased, so it numbers arrays, not items. In
        // {"d":[{"x":1},{"x":2}]} both x entries get ArrayName "d" and ArrayIndex 1.
        ++arrayCount_;
        inArray_ = true;
        arrayName_ = lastName_;
    }
    void EndArray() override { inArray_ = false; }
    void PropertyName(const std::string& name) override
    {
        lastName_ = name;
        // The context is set only at a property name. A value with no name of its own, such as 1
        // in {"a":[1]}, gets Key "a" and InArray false, because "a" was read before the array
        // opened.
        current_.ArrayName = inArray_ ? arrayName_ : std::string();
        current_.Key = name;
        current_.InArray = inArray_;
        current_.ArrayIndex = inArray_ ? arrayCount_ : 0;
    }
    void Integer(long long value) override { Add(platform::FormatInt(value)); }
    void Float(double value) override { Add(platform::FormatFixed(value, 3)); }
    void String(const std::string& value) override { Add(value); }
    void Boolean(bool value) override { Add(value ? "true" : "false"); }
    void Null() override { Add(std::string()); }

private:
    // Pushes a copy of the whole current entry, so later names don't change entries already
    // recorded.
    void Add(std::string value)
    {
        current_.Value = std::move(value);
        entries_.push_back(current_);
    }

    TFlatJsonEntry& current_;
    std::vector<TFlatJsonEntry>& entries_;
    std::string lastName_;
    std::string arrayName_;
    bool inArray_ = false;
    std::int32_t arrayCount_ = 0;
};

} // namespace

TFlatJsonReader::TFlatJsonReader(std::string json) : Json(std::move(json)) {}

// Cursor and Replaced are reset first. If ReadJsonTokens throws, Replaced stays false and the
// entries read so far remain.
int TFlatJsonReader::Parse()
{
    Entries.clear();
    Cursor = 0;
    Replaced = false;
    FlatteningSink sink(Current, Entries);
    Replaced = platform::ReadJsonTokens(Json, sink);
    return static_cast<int>(Entries.size());
}

// The cursor moves past each match. With entries id=1 and id=2, GetValue("id", true) gives "1",
// then GetValue("id", false) gives "2", and a third call gives "".
std::string TFlatJsonReader::GetValue(const std::string& key, bool restart)
{
    if (Entries.empty())
        return {};
    if (restart)
        Cursor = 0;
    while (Cursor < Entries.size()) {
        const TFlatJsonEntry& entry = Entries[Cursor++];
        if (entry.Key == key)
            return entry.Value;
    }
    return {};
}

std::string TFlatJsonReader::GetArrayItemField(const std::string& arrayName, const std::string& fieldName,
                                               std::int32_t index) const
{
    if (index < 0)
        return {};
    // An empty outer optional means not yet parsed. The inner result is cached even when empty, so
    // text that is not JSON is parsed only once.
    if (!Document)
        Document = platform::JsonValue::Parse(Json);
    const std::optional<platform::JsonValue>& document = *Document;
    if (!document || !document->IsObject())
        return {};
    const platform::JsonValue array = document->Member(arrayName);
    if (!array.IsArray())
        return {};
    const platform::JsonValue item = array.Item(static_cast<std::size_t>(index));
    if (!item.IsObject())
        return {};
    // The first member named `fieldName` decides the answer.
    for (const auto& [name, value] : item.Members()) {
        if (name != fieldName)
            continue;
        // A string gives its characters (escapes decoded); anything else its JSON text.
        if (value.GetKind() == platform::JsonValue::Kind::String)
            return value.AsString();
        return value.ToJsonText();
    }
    return {};
}
