#include "profile/settings.h"

#include <cerrno>
#include <filesystem>

#include "profile/modINIEdit.h"
#include "profile/profile_file.h"

namespace morvil::profile {

std::int16_t ParseAutorun(std::string_view text) {
  std::size_t i = 0;
  const auto blank = [&](std::size_t at) {
    return at < text.size() && (text[at] == ' ' || text[at] == '\t');
  };
  while (blank(i)) ++i;
  const std::size_t digitsFrom = i;
  int value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Anything past 2 is out of range however long it goes on.
    if (value <= 2) value = value * 10 + (text[i] - '0');
    ++i;
  }
  if (i == digitsFrom) return 0;
  while (blank(i)) ++i;
  if (i != text.size() || value > 2) return 0;
  return static_cast<std::int16_t>(value);
}

std::string SettingsFilePath(const std::string& settingsDirectory) {
  return (std::filesystem::path(settingsDirectory) / std::string(kSettingsFileName)).string();
}

const std::string& StoredSettings::Text(SettingControl control) const {
  std::size_t i = 0;
  while (i + 1 < kSettingsReadOrder.size() && kSettingsReadOrder[i].control != control) ++i;
  return texts[i];
}

StoredSettings ReadStoredSettings(const std::string& settingsDirectory) {
  StoredSettings settings;
  settings.path = SettingsFilePath(settingsDirectory);
  Result<std::string> read = LoadFileText(settings.path);
  // A missing file (2 on Windows as well) is no fault: the defaults are the
  // settings of a computer where none were saved yet.
  if (!read && read.error().code != ENOENT) {
    settings.unreadable = Error{settings.path, read.error().code,
                                "the settings cannot be read, so the defaults are used: " + read.error().text};
  }
  const std::string text = read ? std::move(*read) : std::string();
  for (std::size_t i = 0; i < kSettingsReadOrder.size(); ++i) {
    const Setting& s = kSettingsReadOrder[i];
    settings.texts[i] = modINIEdit::LookUpIniValue(text, kSettingsSection, s.key, s.defaultText);
  }
  return settings;
}

}  // namespace morvil::profile
