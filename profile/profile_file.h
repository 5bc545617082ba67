// Reader and writer of the profile file format underneath modINIEdit.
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

// Replaces the file atomically (temporary file in the same folder, synced,
// renamed over the old one, permissions kept). Returns 0 or the errno of
// the failure; on failure the old file is untouched and no temporary file
// is left behind.
int ReplaceFile(const std::string& path, std::string_view text);

}  // namespace profile
