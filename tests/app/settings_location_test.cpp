// Where Morvil.ini is looked for: beside a program run from its own
// folder, in the settings folder for the installed program.
#include <gtest/gtest.h>

#include "app/backend_choice.h"
#include "app/settings_location.h"

namespace morvil::app {
namespace {

TEST(SettingsLocation, TheInstalledProgramUsesItsSettingsFolderAnyOtherItsOwn) {
  // The package's layout, unless the build chose another.
  ASSERT_EQ(InstalledProgramDirectory(), "/usr/bin");
  const std::string settings = InstalledSettingsDirectory();
  ASSERT_FALSE(settings.empty());
  for (const char* installed : {"/usr/bin", "/usr/bin/", "/usr/./bin"}) {
    EXPECT_TRUE(IsInstalledProgram(installed)) << installed;
    EXPECT_EQ(SettingsDirectory(installed), settings) << installed;
  }
  for (const char* own : {"/home/op/morvil", "/usr/local/bin", "/usr/bin/morvil", "."}) {
    EXPECT_FALSE(IsInstalledProgram(own)) << own;
    EXPECT_EQ(SettingsDirectory(own), own) << own;
  }
}

TEST(SettingsLocation, ThePreflightNamesTheFileItReadTheAddressFrom) {
  const ConfiguredPorts ports = ReadConfiguredPorts("/nonexistent-folder");
  EXPECT_EQ(ports.outAddress, "4B8");
  EXPECT_EQ(ports.settingsFile, "/nonexistent-folder/Morvil.ini");
  BackendRequest simulated;
  simulated.name = "simulated";
  const Backend backend =
      OpenBackend(simulated, {"10000", "4B8", ports.settingsFile}, [] { return 0.0; }, {});
  EXPECT_NE(backend.unavailable.find("correct the address in /nonexistent-folder/Morvil.ini and "
                                     "start it again."),
            std::string::npos)
      << backend.unavailable;
}

}  // namespace
}  // namespace morvil::app
