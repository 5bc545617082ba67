// The pure text rules of the profile file format underneath modINIEdit:
// looking a key up in a file's text and the text after a key is stored.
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
#include <vector>

namespace morvil::profile {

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

// One key of a batch write.
struct Entry {
  std::string key;
  std::string value;
};

// The text after the batch: each entry stored into section in turn, as
// key-by-key writes would leave it.
std::string StoreEntries(std::string text, std::string_view section,
                         const std::vector<Entry>& entries);

// One leading "[" and one trailing "]" removed where present.
std::string StripBrackets(std::string_view name);

}  // namespace morvil::profile
