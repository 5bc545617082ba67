// Reader and writer of the profile file format underneath modINIEdit.
//
// Texts are bytes: 8-bit text passes through unchanged, NULs included.
// Section and key names match regardless of ASCII case, after blanks and
// tabs around them are dropped; a section header's name runs from its "["
// to the last "]" of the line, so any name written as "[" name "]" is found
// again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace profile {

inline constexpr std::size_t kMaxValueLength = 511;

// Looks the key up in the text of a profile file; the default (trailing
// blanks removed) when absent. The result is cut to kMaxValueLength.
std::string LookUp(std::string_view fileText, std::string_view section,
                   std::string_view key, std::string_view defaultText);

// The file text after storing key=value in section: the key's own line
// replaced, a new key after the last key of its section, a new section at
// the end. Everything else stays byte for byte.
std::string Store(std::string_view fileText, std::string_view section,
                  std::string_view key, std::string_view value);

// Reads a whole file; a missing or unreadable file reads as empty text.
std::string ReadFileText(const std::string& path, bool* existed = nullptr);

// Reads a whole file into text. Returns 0, or the platform's error number
// that kept it from being read (errno on POSIX: ENOENT for a missing file,
// EISDIR for a folder, EACCES ...; the last-error code on Windows, where a
// missing file is 2 as well); text is empty then.
int LoadFileText(const std::string& path, std::string& text);

// Replaces the file atomically (temporary file in the same folder, synced,
// renamed over the old one, permissions kept). A symbolic link is written
// through to its target and stays a link. Returns 0 or the platform's error
// number of the failure (errno; the last-error code on Windows); on failure the old file is untouched and no temporary file is
// left behind.
int ReplaceFile(const std::string& path, std::string_view text);

}  // namespace profile
