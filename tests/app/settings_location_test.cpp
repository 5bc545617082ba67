// Where Morvil.ini is looked for: beside a program run from its own
// folder, in the settings folder for the installed program.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace morvil::app
