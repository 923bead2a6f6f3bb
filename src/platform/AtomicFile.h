#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// The temporary name a file is written under before it takes its place: hidden, beside the
// target, never ending in the target's extension, and starting with the prefix of every temporary
// name of this program, so that the clean-up at start-up tells it apart from other people's files
// (".viverada-INV1.xml.tmp" for "INV1.xml").
std::filesystem::path TemporaryPathFor(const std::filesystem::path& target);

// Writes the bytes to a temporary file beside `target`, flushes it to disk and renames it over
// `target`, so that a reader sees either the old file or the whole new one. Whatever holds the
// temporary name (a leftover, a link) is removed, never written through. Throws
// platform::Exception naming the file when any step fails; the temporary file is then removed.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// WriteFileAtomically that never replaces a file: throws platform::Exception, writing nothing,
// when `target` exists (also when it appears while the bytes are written). Its temporary name is
// its own (TemporaryPathFor's with six random letters before ".tmp"): what another writer made is
// never removed.
void WriteNewFileAtomically(const std::filesystem::path& target, std::string_view bytes);

} // namespace platform
