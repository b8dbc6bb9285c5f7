#pragma once

#include "velmot/platform/Error.hpp"
#include "velmot/text/VocabularyCache.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The vocabulary file as text: which byte encodings it may be in, reading it with its
// modification date, and saving an edit so that lines someone else added meanwhile survive.
// Synchronous, on the caller's thread.
namespace velmot::VocabularyText {

// The text of the vocabulary file's bytes: UTF-8; else UTF-16 after a byte-order mark; else
// Windows-1252 unless a byte marks the file as Mac Roman or as not text. Leading byte-order marks
// (a doubled one too) are dropped. Nothing when refused.
std::optional<std::string> decode(std::string_view bytes);

// One reading of the file: its text ("" when there is no file) and its modification date taken
// just before the bytes were read (none without a file).
struct Read {
    std::string text;
    std::optional<FileDate> modified;

    bool operator==(const Read&) const = default;
};

// A file whose bytes are not text that decode() accepts.
class Unreadable : public Error {
public:
    Unreadable();
};

// Throws Unreadable, or PosixError when the file exists but cannot be read.
Read read(const std::filesystem::path& url);

// Writes the edited text (UTF-8, atomically and durably, with the process's default mode: a new
// file gets 0666 less the umask, an existing one keeps its mode) and returns the reading of what
// was written, which is what read() then gives: a leading byte-order mark is not written. When
// the file changed on disk since `editedFrom` (its text or its date), the lines are merged with
// what is there now; a file deleted meanwhile gets the whole edited text. A file that cannot be
// read or decoded is never written over: the error of read() is thrown first.
Read save(std::string_view edited, const Read& editedFrom, const std::filesystem::path& url);

// Line-based three-way merge: the lines on disk (`theirs`) less those the edit removed from
// `base`, then the lines the edit added that neither `base` nor `theirs` holds. Ends in exactly
// one line feed (empty lines at the end are dropped), or is empty.
std::string merge(std::string_view base, std::string_view mine, std::string_view theirs);

// The text split at line feeds; a last empty piece (the text ends in a line feed) is dropped.
std::vector<std::string> lines(std::string_view text);

} // namespace velmot::VocabularyText
