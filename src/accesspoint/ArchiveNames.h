#pragma once

#include "model/InvoiceDocument.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Names under which sent and received documents are archived:
// "yymmdd_<endpoint id>_<number> (<document id>).xml".

// What an archive name stands in for when the document cannot be read; stored files carry it.
inline constexpr const char* kUnreadableArchiveName = "ErrorIvoices.txt";

// Longest part a document gives to a name, in bytes; keeps whole names below 255 bytes.
inline constexpr std::size_t kMaxArchiveNamePart = 100;

// A text from a document made safe as part of one file name: platform::SafeFileNameComponent,
// a leading dot becomes "_" too, and the text is cut to kMaxArchiveNamePart bytes without
// splitting a UTF-8 character. Ordinary texts stay as they are.
std::string ArchiveNamePart(std::string_view text);

// "yymmdd_" of the issue date, the endpoint id of the customer (customer true) or of the
// supplier, "_", the document number and " (". A date outside the calendar reads as day 0.
std::string ArchiveNameStem(const TInvoiceDocument& document, bool customer);

// The stem completed with the document id: stem + id + ").xml".
std::string ArchiveFileName(const std::string& stem, std::int32_t documentId);

// Longest file name the work folders take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The name of the answer kept beside a rejected document: its name without the extension plus
// ".json", the first part cut (never inside a UTF-8 character) where the whole would be too long.
std::string AnswerFileName(const std::filesystem::path& document);
