// Where Morvil.ini lives. A program run from its own folder (a build, a
// copied folder) keeps its settings beside itself; the installed program
// cannot write its own folder, so the package gives it a settings folder
// that the operators' group may write. morvil and morvil-plot both ask here.
#pragma once

#include <string>

namespace morvil::profile {

// The folder of the installed program, and its settings folder; both are
// set when the program is built (MORVIL_INSTALLED_PROGRAM_DIR,
// MORVIL_INSTALLED_SETTINGS_DIR). Empty: no installed location.
std::string InstalledProgramDirectory();
std::string InstalledSettingsDirectory();

// The folder that holds Morvil.ini for a program in `programDirectory`.
std::string SettingsDirectory(const std::string& programDirectory);

// Whether the program in `programDirectory` is the installed one, with its
// menu entry and the entry's actions.
bool IsInstalledProgram(const std::string& programDirectory);

}  // namespace morvil::profile
