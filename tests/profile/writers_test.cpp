// Real processes on one file: many writing at once lose nothing, and one
// killed at any moment leaves the old file or the new one and, after the
// next write, no temporary file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "profile/modINIEdit.h"
#include "profile/profile_file.h"
#include "tests/profile/test_support.h"

namespace {

namespace fs = std::filesystem;
using profile_test::ReadBytes;
using profile_test::RecordingDialogs;
using profile_test::TempFolder;
using profile_test::WriteBytes;

std::map<std::string, std::string> Keys(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// The report of run `run` of process `id`: its version line and its two
// drawer lines, as one write.
int WriteReport(const std::string& path, int id, int run) {
  RecordingDialogs dialogs;
  const std::string stamp = std::to_string(id) + "-" + std::to_string(run);
  return morvil::modINIEdit::WriteIniValues(path, "[Morvil Report]",
                                            {{"TestPROGversion", "v2.01"},
                                             {"Lowerbit-" + stamp, "Failed"},
                                             {"Higherbit-" + stamp, "Address Out/bit[4B8/2] In/bit[4B8/5] Test OK!"}},
                                            dialogs) != 0 && dialogs.prompts.empty()
             ? 0
             : 1;
}

// "save" of generation g: all seven keys carry it.
int WriteSettings(const std::string& path, long g) {
  RecordingDialogs dialogs;
  std::vector<morvil::modINIEdit::IniEntry> entries;
  for (const char* key : {"DioAddress", "DioAddress2", "Autorun", "InBit", "OutBit", "InBit2", "OutBit2"}) {
    entries.push_back({key, "g" + std::to_string(g)});
  }
  return morvil::modINIEdit::WriteIniValues(path, "[DIOsetup]", entries, dialogs) != 0 ? 0 : 1;
}

std::set<std::string> Leftovers(const fs::path& folder, const std::set<std::string>& expected) {
  std::set<std::string> extra;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (!expected.count(name)) extra.insert(name);
  }
  return extra;
}

TEST(Writers, TwentyProcessesWritingOneReportLoseNoLine) {
  TempFolder dir;
  const std::string report = dir / "TestResult.ini";
  constexpr int kProcesses = 20, kRuns = 5;
  std::vector<pid_t> children;
  std::fflush(nullptr);
  for (int id = 0; id < kProcesses; ++id) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each waits for up to all the others' writes, which a slow disk on a
      // busy machine may stretch past the usual bound.
      morvil::profile::SetLockWait(std::chrono::seconds(120));
      int failed = 0;
      for (int run = 0; run < kRuns; ++run) failed |= WriteReport(report, id, run);
      ::_exit(failed);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed or showed a message";
  }
  const auto keys = Keys(ReadBytes(report));
  EXPECT_EQ(keys.size(), 1u + 2u * kProcesses * kRuns);
  for (int id = 0; id < kProcesses; ++id) {
    for (int run = 0; run < kRuns; ++run) {
      const std::string stamp = std::to_string(id) + "-" + std::to_string(run);
      EXPECT_TRUE(keys.count("Lowerbit-" + stamp) && keys.count("Higherbit-" + stamp)) << stamp;
    }
  }
  EXPECT_EQ(Leftovers(dir.path(), {"TestResult.ini"}), std::set<std::string>{});
}

// A writer that writes without end, killed at a random moment, a few hundred
// times: each time the file is a whole generation, never a mix.
TEST(Writers, KillNineAtAnyMomentLeavesTheOldOrTheNewFile) {
  TempFolder dir;
  const std::string settings = dir / "Morvil.ini";
  const std::string report = dir / "TestResult.ini";
  ASSERT_EQ(WriteSettings(settings, 0), 0);
  ASSERT_EQ(WriteReport(report, 0, 0), 0);
  std::mt19937 random(20261224);
  std::uniform_int_distribution<int> pause(0, 4000);  // microseconds
  constexpr int kKills = 300;
  int tempsLeft = 0, written = 0;
  std::string lastSettings = ReadBytes(settings), lastReport = ReadBytes(report);
  long generation = 1;
  for (int kill = 0; kill < kKills; ++kill) {
    const bool save = kill % 2 == 0;
    std::fflush(nullptr);
    const long start = generation;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (long g = start;; ++g) {
        if (save) {
          WriteSettings(settings, g);
        } else {
          WriteReport(report, static_cast<int>(g), 0);
        }
      }
    }
    ::usleep(static_cast<useconds_t>(pause(random)));
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    generation += 100000;

    if (save) {
      const auto keys = Keys(ReadBytes(settings));
      ASSERT_EQ(keys.size(), 7u) << "kill " << kill;
      std::set<std::string> values;
      for (const auto& [key, value] : keys) values.insert(value);
      ASSERT_EQ(values.size(), 1u) << "kill " << kill << ": keys of two saves mixed";
    } else {
      const auto keys = Keys(ReadBytes(report));
      for (const auto& [key, value] : keys) {
        if (key.rfind("Lowerbit-", 0) == 0) {
          ASSERT_TRUE(keys.count("Higherbit-" + key.substr(9))) << "kill " << kill << ": " << key << " alone";
        }
      }
    }
    // A writer killed between naming its file and the rename leaves it
    // named for an instant (and a lock file while it held the lock); the
    // next write under the lock removes them.
    std::string& last = save ? lastSettings : lastReport;
    const std::string now = ReadBytes(save ? settings : report);
    written += now != last;
    last = now;
    for (const std::string& name : Leftovers(dir.path(), {"Morvil.ini", "TestResult.ini"})) {
      tempsLeft += name.find(".lock") == std::string::npos;
    }
  }
  ASSERT_EQ(WriteSettings(settings, -1), 0);
  ASSERT_EQ(WriteReport(report, -1, 0), 0);
  EXPECT_EQ(Leftovers(dir.path(), {"Morvil.ini", "TestResult.ini"}), std::set<std::string>{});
  // How often a writer got a write done, and how often it left a named
  // temporary file: for reading in the test's output.
  RecordProperty("kills_after_a_completed_write", written);
  RecordProperty("temporary_files_left_by_kills", tempsLeft);
}

}  // namespace
