// The seven settings of "Morvil.ini": keys, defaults, read and save order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace morvil::profile {

inline constexpr std::string_view kSettingsFileName = "Morvil.ini";
inline constexpr std::string_view kSettingsSection = "[DIOsetup]";

// The control each setting lives in while the program runs.
enum class SettingControl { Text1, Text4, AutoRunChk, Text2, Text5, Text3, Text6 };

struct Setting {
  std::string_view key;
  std::string_view defaultText;
  SettingControl control;
};

// Order in which start-up reads them.
inline constexpr std::array<Setting, 7> kSettingsReadOrder{{
    {"DioAddress", "4B8", SettingControl::Text1},
    {"DioAddress2", "4B8", SettingControl::Text4},
    {"Autorun", "0", SettingControl::AutoRunChk},
    {"OutBit", "0", SettingControl::Text2},
    {"OutBit2", "2", SettingControl::Text5},
    {"InBit", "4", SettingControl::Text3},
    {"InBit2", "5", SettingControl::Text6},
}};

// Order in which "save" writes them (a new file gets its lines in this order).
inline constexpr std::array<Setting, 7> kSettingsSaveOrder{{
    kSettingsReadOrder[0], kSettingsReadOrder[1], kSettingsReadOrder[2],
    kSettingsReadOrder[5], kSettingsReadOrder[3], kSettingsReadOrder[6],
    kSettingsReadOrder[4],
}};

// The check box value from the stored text: a whole number 0, 1 or 2;
// anything else (not a number, out of range) reads as 0, automatic mode off.
std::int16_t ParseAutorun(std::string_view text);

// The path of "Morvil.ini" in `settingsDirectory`.
std::string SettingsFilePath(const std::string& settingsDirectory);

// The seven settings as start-up reads them, from one reading of the file:
// each key looked up as modINIEdit::ReadIniValue looks it up, its default
// where the file, the section or the key is missing.
struct StoredSettings {
  std::string path;                                      // the file read
  std::array<std::string, kSettingsReadOrder.size()> texts;  // in kSettingsReadOrder
  // The file is there but cannot be read (a folder, no permission, too
  // large ...): every setting is its default, as for a missing file, and
  // unlike a missing file the operator is told why, in this error's text.
  std::optional<Error> unreadable;

  // The text of the setting that lives in `control`.
  const std::string& Text(SettingControl control) const;
};

// Reads "Morvil.ini" in `settingsDirectory`, once.
StoredSettings ReadStoredSettings(const std::string& settingsDirectory);

}  // namespace morvil::profile
