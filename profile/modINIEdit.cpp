/*
 * Reads and writes INI values by handing the text and file work to the profile functions. A single
 * read loads the whole file and searches its text; a single write is a batch of one. Memory
 * running out during the lookup or update becomes a default or an error.
 */
#include "profile/modINIEdit.h"

#include <cerrno>
#include <new>

#include "profile/profile_file.h"

namespace morvil::profile::modINIEdit {

std::string ReadIniValue(const std::string& path, std::string_view section,
                         std::string_view key, std::string_view defaultText) {
  return LookUpIniValue(profile::ReadFileText(path), section, key, defaultText);
}

std::string LookUpIniValue(std::string_view fileText, std::string_view section,
                           std::string_view key, std::string_view defaultText) {
  // Replaced before the search, so only a missing key gives "?!?": a line "key=" still returns an
  // empty string, and a default of blanks alone is trimmed to empty.
  const std::string_view fallback = defaultText.empty() ? "?!?" : defaultText;
  try {
    return profile::LookUp(fileText, StripBrackets(section), key, fallback);
  } catch (const std::bad_alloc&) {
    // The default is short; what could not be held is a file past use.
    return std::string(fallback.substr(0, profile::kMaxValueLength));
  }
}

std::int32_t WriteIniValue(const std::string& path, std::string_view section,
                           std::string_view key, std::string_view value,
                           Dialogs& dialogs) {
  const std::optional<Error> error =
      WriteIniValues(path, section, {{std::string(key), std::string(value)}}, dialogs);
  if (!error) return 1;
  // Set last, because showing the message could change errno.
  errno = error->code;
  return 0;
}

std::optional<Error> WriteIniValues(const std::string& path, std::string_view section,
                                    const std::vector<IniEntry>& entries, Dialogs& dialogs) {
  std::optional<Error> error;
  try {
    error = profile::UpdateFile(path, StripBrackets(section), entries);
  } catch (const std::bad_alloc&) {
    error = profile::FileError(path, ENOMEM);
  }
  if (!error) return std::nullopt;
  // With no entries a failure shows nothing, so the returned error is its only sign.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    dialogs.MessageBox("Error code is :" + std::to_string(error->code), "");
  }
  return error;
}

}  // namespace morvil::profile::modINIEdit
