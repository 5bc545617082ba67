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
  return WriteIniValues(path, section, {{std::string(key), std::string(value)}}, dialogs);
}

std::int32_t WriteIniValues(const std::string& path, std::string_view section,
                            const std::vector<IniEntry>& entries, Dialogs& dialogs) {
  int err = 0;
  try {
    err = profile::UpdateFile(path, StripBrackets(section), entries);
  } catch (const std::bad_alloc&) {
    err = ENOMEM;
  }
  if (err == 0) return 1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    dialogs.MessageBox("Error code is :" + std::to_string(err), "");
  }
  errno = err;
  return 0;
}

}  // namespace morvil::profile::modINIEdit
