#include "profile/modINIEdit.h"

#include <cerrno>

#include "profile/profile_file.h"

namespace modINIEdit {

std::string StripBrackets(std::string_view name) {
  std::string_view working = name;
  if (!name.empty() && name.front() == '[') working.remove_prefix(1);
  // The test looks at the name as passed in, so "[" alone loses nothing more.
  if (!name.empty() && name.back() == ']' && !working.empty()) {
    working.remove_suffix(1);
  }
  return std::string(working);
}

std::string ReadIniValue(const std::string& path, std::string_view section,
                         std::string_view key, std::string_view defaultText) {
  const std::string name = StripBrackets(section);
  const std::string_view fallback = defaultText.empty() ? "?!?" : defaultText;
  return profile::LookUp(profile::ReadFileText(path), name, key, fallback);
}

std::int32_t WriteIniValue(const std::string& path, std::string_view section,
                           std::string_view key, std::string_view value,
                           morvil::Dialogs& dialogs) {
  const std::string name = StripBrackets(section);
  std::string text;
  int err = profile::LoadFileText(path, text);
  // A file that is there but cannot be read must not be replaced by one
  // that holds only the new key.
  if (err == ENOENT) err = 0;
  if (err == 0) err = profile::ReplaceFile(path, profile::Store(text, name, key, value));
  if (err == 0) return 1;
  dialogs.MessageBox("Error code is :" + std::to_string(err), "");
  errno = err;
  return 0;
}

}  // namespace modINIEdit
