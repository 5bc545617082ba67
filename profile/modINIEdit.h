// Profile (INI) access, one key at a time, in the file format that existing
// settings files and the scripts reading our reports rely on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "profile/dialogs.h"
#include "profile/profile_file.h"

namespace morvil::profile::modINIEdit {

// One leading "[" and one trailing "]" removed where present (a text rule,
// so it lives with the others in profile_text.h).
using profile::StripBrackets;

// The value of key in section (brackets optional), or the default when the
// file, section or key is missing; an empty default reads as "?!?".
// Values and defaults come back cut to 511 characters.
std::string ReadIniValue(const std::string& path, std::string_view section,
                         std::string_view key, std::string_view defaultText);

// ReadIniValue's answer from the text of a file already read, so that
// several keys come from one reading of it.
std::string LookUpIniValue(std::string_view fileText, std::string_view section,
                           std::string_view key, std::string_view defaultText);

// Stores the value; non-zero on success. On failure shows
// "Error code is :<n>" through dialogs, n the platform's error number
// (errno; the last-error code on Windows), leaves n in errno and returns 0;
// the file is left exactly as it was. A file that exists but cannot be read
// is a failure too, since rewriting it would lose its other entries.
std::int32_t WriteIniValue(const std::string& path, std::string_view section,
                           std::string_view key, std::string_view value,
                           Dialogs& dialogs);

using IniEntry = profile::Entry;

// Several keys of one section as one write: the file ends with the same bytes
// as WriteIniValue for each entry in turn would leave, but is read, changed
// and replaced once, under its lock, so it never holds only some of them.
// On failure nothing is stored and the message of WriteIniValue is shown
// once per entry, each with the same code, as the key-by-key writes would
// have shown them; the result is then the FileError behind that code, for
// a caller that says more than the code.
std::optional<Error> WriteIniValues(const std::string& path, std::string_view section,
                                    const std::vector<IniEntry>& entries, Dialogs& dialogs);

}  // namespace morvil::profile::modINIEdit

namespace morvil {
// Callers go on naming the module as they always have: modINIEdit::ReadIniValue.
namespace modINIEdit = profile::modINIEdit;
}  // namespace morvil
