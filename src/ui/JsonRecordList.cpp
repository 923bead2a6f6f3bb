/*
 * Turns a JSON array typed into the memo into rows of nine typed fields, and turns fields back
 * into grid text. LoadJsonRecordList trims the text and parses it. For each object element it
 * looks up each column's key from JsonListColumns and converts the value by the column's kind:
 * integers through StrToInt, texts as they are, dates through JsonListDateTime. JsonListDateTime
 * tries the local dd.mm.yyyy form before ISO 8601. JsonFieldText formats a stored field for the
 * grid.
 */
#include "ui/JsonRecordList.h"

#include "platform/Timestamp.h"
#include "platform/Exception.h"
#include "platform/Json.h"
#include "platform/NumberText.h"

#include <cstdio>

namespace {

using platform::JsonValue;

// Blanks and control characters at both ends go, as the memo's text is trimmed.
std::string_view TrimControls(std::string_view text)
{
    // Every byte up to the space is dropped. The cast to unsigned char keeps UTF-8 bytes (128 and
    // up) from comparing as negative and being stripped.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

// The value as text: a string without its quotes, anything else as written in JSON.
std::string ValueText(const JsonValue& value)
{
    switch (value.GetKind()) {
    case JsonValue::Kind::String:
        return value.AsString();
    default:
        return value.ToJsonText();
    }
}

std::optional<platform::TDateTime> LocalDateTime(const std::string& text)
{
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    int consumed = 0;
    // Each %n stores the count read so far, so consumed ends at the last part that matched.
    // "05.03.2024" gives read 3 and consumed 10, and "05.03.2024 7:30" gives read 5 and consumed
    // 15.
    const int read = std::sscanf(text.c_str(), "%2d.%2d.%4d%n %2d:%2d%n:%2d%n", &day, &month, &year, &consumed, &hour,
                                 &minute, &consumed, &second, &consumed);
    // A count of 3, 5 or 6 means the date alone, the date with hours and minutes, or the date with
    // seconds. An hour without minutes gives 4 and is refused.
    if (read != 3 && read != 5 && read != 6)
        return std::nullopt;
    // Text left after the last match, such as a trailing "Z", makes consumed differ from the size,
    // so that text goes on to the ISO reader.
    if (static_cast<std::size_t>(consumed) != text.size() || !platform::IsValidDate(year, month, day))
        return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    return platform::EncodeDateTime({year, month, day, hour, minute, second, 0});
}

} // namespace

const std::array<TJsonListColumn, 9>& JsonListColumns()
{
    static const std::array<TJsonListColumn, 9> columns{{
        {"ID", TJsonFieldType::Integer, 0, "id"},
        {"SenderID", TJsonFieldType::String, 50, "senderId"},
        {"ReceiverID", TJsonFieldType::String, 50, "receiverId"},
        {"C1_Country", TJsonFieldType::String, 10, "c1country"},
        {"C4_Country", TJsonFieldType::String, 10, "c4country"},
        {"Direction", TJsonFieldType::Integer, 0, "direction"},
        {"Status", TJsonFieldType::Integer, 0, "status"},
        {"Created", TJsonFieldType::DateTime, 0, "dtCreated"},
        {"Updated", TJsonFieldType::DateTime, 0, "dtUpdated"},
    }};
    return columns;
}

platform::TDateTime JsonListDateTime(const std::string& text)
{
    if (const auto local = LocalDateTime(text))
        return *local;
    // The empty text is no date here (the ISO reader would take it as now).
    if (!text.empty()) {
        try {
            // A platform::Exception from the ISO reader is swallowed, so both forms fail with the
            // same message below.
            return ParseTimestamp(text);
        } catch (const platform::Exception&) {
        }
    }
    throw platform::EConvertError("'" + text + "' is not a valid date and time");
}

std::string LoadJsonRecordList(std::string_view text, std::vector<TJsonListRow>& rows)
{
    // The rows are emptied first, so each notice return leaves them empty.
    rows.clear();
    const std::string_view trimmed = TrimControls(text);
    if (trimmed.empty())
        return "Vložte prosím JSON dáta do Memo1!";
    const std::optional<JsonValue> parsed = JsonValue::Parse(trimmed);
    if (!parsed || !parsed->IsArray())
        return "Chyba: Neplatný format JSON!";

    const auto& columns = JsonListColumns();
    for (std::size_t index = 0; index < parsed->Size(); ++index) {
        const JsonValue element = parsed->Item(index);
        if (!element.IsObject())
            continue;
        TJsonListRow row;
        for (std::size_t column = 0; column < columns.size(); ++column) {
            // An absent key leaves the field as monostate, which the grid shows as an empty cell.
            const JsonValue value = element.Member(columns[column].Key);
            if (value.GetKind() == JsonValue::Kind::Absent)
                continue;
            // Only the receiving country treats null apart; elsewhere null is the word.
            if (value.GetKind() == JsonValue::Kind::Null && std::string_view(columns[column].Key) == "c4country")
                continue;
            // A number, boolean or null reaches the converter as its JSON text, so a null sender
            // is stored as the text "null".
            const std::string valueText = ValueText(value);
            switch (columns[column].Type) {
            case TJsonFieldType::Integer:
                row[column] = platform::StrToInt(valueText);
                break;
            case TJsonFieldType::String:
                row[column] = valueText;
                break;
            case TJsonFieldType::DateTime:
                // A throw here loses the current row; the rows pushed before it stay in rows.
                row[column] = JsonListDateTime(valueText);
                break;
            }
        }
        rows.push_back(std::move(row));
    }
    return {};
}

std::string JsonFieldText(const TJsonField& field)
{
    if (const auto* number = std::get_if<std::int32_t>(&field))
        return platform::FormatInt(*number);
    if (const auto* text = std::get_if<std::string>(&field))
        return *text;
    if (const auto* date = std::get_if<platform::TDateTime>(&field))
        return platform::FormatLogStamp(*date);
    // Monostate falls through to the empty text.
    return {};
}
