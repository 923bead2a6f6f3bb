/*
 * Builds the names of archived documents and of the answers kept beside rejected ones.
 * ArchiveNameStem joins the issue date with the endpoint id and number, each cleaned by
 * ArchiveNamePart. ArchiveFileName then appends the document id and ").xml".
 */
#include "accesspoint/ArchiveNames.h"

#include "platform/DateTime.h"
#include "platform/NumberText.h"
#include "platform/SafeFileName.h"
#include "platform/TextEncoding.h"

#include <cmath>

namespace {

// Two digits of a number that is 0..99.
std::string TwoDigits(int value)
{
    return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

} // namespace

std::string ArchiveNamePart(std::string_view text)
{
    std::string safe = platform::SafeFileNameComponent(text);
    if (!safe.empty() && safe.front() == '.')
        safe.front() = '_'; // no hidden file
    return platform::CutUtf8(std::move(safe), kMaxArchiveNamePart);
}

std::string ArchiveNameStem(const TInvoiceDocument& document, bool customer)
{
    platform::TDateTime issueDate = document.Header.IssueDate;
    // Day 0 to 9999-12-31; anything else (a broken value) would not make a date.
    if (!std::isfinite(issueDate) || issueDate < -693593.0 || issueDate >= 2958466.0)
        issueDate = 0;
    const platform::CalendarDate date = platform::DecodeDate(issueDate);
    const TParty& party = customer ? document.Customer : document.Supplier;
    // An issue date of 2024-01-05 gives "240105_", followed by the cleaned endpoint id and number,
    // each at most 100 bytes.
    return TwoDigits(date.year % 100) + TwoDigits(date.month) + TwoDigits(date.day) + "_" +
           ArchiveNamePart(party.EndpointId) + "_" + ArchiveNamePart(document.Header.Number) + " (";
}

std::string ArchiveFileName(const std::string& stem, std::int32_t documentId)
{
    // For example, the stem "240105_X_7 (" with id 42 yields "240105_X_7 (42).xml".
    return stem + platform::FormatInt(documentId) + ").xml";
}

std::string AnswerFileName(const std::filesystem::path& document)
{
    const std::string extension = ".json";
    // stem() drops only the last extension, so "a.xml.unclear" keeps "a.xml"; that part gets at
    // most 250 bytes.
    return platform::CutUtf8(document.stem().string(), kMaxFileNameBytes - extension.size()) + extension;
}
