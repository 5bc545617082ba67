#include "profile/settings_location.h"

#include <filesystem>

#ifndef MORVIL_INSTALLED_PROGRAM_DIR
#define MORVIL_INSTALLED_PROGRAM_DIR ""
#endif
#ifndef MORVIL_INSTALLED_SETTINGS_DIR
#define MORVIL_INSTALLED_SETTINGS_DIR ""
#endif

namespace morvil::profile {

std::string InstalledProgramDirectory() { return MORVIL_INSTALLED_PROGRAM_DIR; }
std::string InstalledSettingsDirectory() { return MORVIL_INSTALLED_SETTINGS_DIR; }

bool IsInstalledProgram(const std::string& programDirectory) {
  const std::string installed = InstalledProgramDirectory();
  if (installed.empty() || programDirectory.empty()) return false;
  const auto normal = [](const std::string& p) {
    std::filesystem::path path = std::filesystem::path(p).lexically_normal();
    return path.has_filename() ? path : path.parent_path();
  };
  return normal(programDirectory) == normal(installed);
}

std::string SettingsDirectory(const std::string& programDirectory) {
  return IsInstalledProgram(programDirectory) ? InstalledSettingsDirectory() : programDirectory;
}

}  // namespace morvil::profile
