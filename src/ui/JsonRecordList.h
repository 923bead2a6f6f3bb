#pragma once

#include "platform/DateTime.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Kind of a column of the JSON record list.
enum class TJsonFieldType { Integer, String, DateTime };

// One column: its name, kind, size (texts) and the JSON key that fills it.
struct TJsonListColumn {
    const char* Name;
    TJsonFieldType Type;
    int Size; // 0 for numbers and dates
    const char* Key;
};

// The nine columns in their fixed order.
const std::array<TJsonListColumn, 9>& JsonListColumns();

// A value of a field; monostate is an empty field.
using TJsonField = std::variant<std::monostate, std::int32_t, std::string, platform::TDateTime>;

// One record: one field per column, in column order.
using TJsonListRow = std::array<TJsonField, 9>;

// Loads a JSON array of records into `rows` (replaced). Returns "" when the text was an array,
// else the notice to show: "Vložte prosím JSON dáta do Memo1!" for a text of blanks and control
// characters only, "Chyba: Neplatný format JSON!" for text that is not JSON or not an array.
// Elements that are not objects are skipped. Throws platform::EConvertError for an id, direction
// or status that is not an integer text, or a dtCreated or dtUpdated that is not a date and time;
// the rows before that element stay in `rows`.
std::string LoadJsonRecordList(std::string_view text, std::vector<TJsonListRow>& rows);

// A date and time of the list: ISO 8601 (as the access point writes it) or
// "dd.mm.yyyy[ hh:nn[:ss]]". Throws platform::EConvertError "'<text>' is not a valid date and time".
platform::TDateTime JsonListDateTime(const std::string& text);

// A field as the grid shows it: "" when empty, dates as "dd.mm.yyyy hh:nn:ss".
std::string JsonFieldText(const TJsonField& field);
