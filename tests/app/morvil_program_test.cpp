// The real morvil program on the simulated board, as an operator would
// start it: copied beside its own Morvil.ini, with its own temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Exit {
  bool timedOut = false;
  bool exited = false;  // false: ended by a signal
  int status = -1;      // exit status, or the signal's number
  std::string out, err;
};

class ProgramRun {
 public:
  ProgramRun() {
    std::string pattern = (fs::temp_directory_path() / "morvil-run-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    fs::copy_file(MORVIL_BINARY, Binary());
  }
  ~ProgramRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path Binary() const { return root_ / "bin" / "morvil"; }
  fs::path Settings() const { return root_ / "bin" / "Morvil.ini"; }
  fs::path Report() const { return root_ / "tmp" / "TestResult.ini"; }

  void WriteSettings(const std::string& text) { std::ofstream(Settings(), std::ios::binary) << text; }

  // withDisplay false: no window system at all, not even the offscreen one.
  void Start(const std::vector<std::string>& args, bool withDisplay = true) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["TMPDIR"] = (root_ / "tmp").string();
    env["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
    env["LC_ALL"] = "C";
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    if (withDisplay) {
      env["QT_QPA_PLATFORM"] = "offscreen";
    } else {
      env.erase("QT_QPA_PLATFORM");
    }
    std::vector<std::string> envText, argText{Binary().string()};
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> envp, argv;
    for (auto& s : envText) envp.push_back(s.data());
    for (auto& s : argText) argv.push_back(s.data());
    envp.push_back(nullptr);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string out = (root_ / "stdout").string(), err = (root_ / "stderr").string();
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = ::posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
  }

  // The program has put up its signal handlers: the window is about to be,
  // or is, running.
  bool WaitUntilItCatches(int signal, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      std::istringstream status(ReadFile("/proc/" + std::to_string(pid_) + "/status"));
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) {
          const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
          if (mask & (1ULL << (signal - 1))) return true;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  void Signal(int signal) { ::kill(pid_, signal); }

  Exit Wait(std::chrono::seconds timeout) {
    Exit result;
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        result.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    result.out = ReadFile(root_ / "stdout");
    result.err = ReadFile(root_ / "stderr");
    return result;
  }

 private:
  fs::path root_;
  pid_t pid_ = -1;
};

std::vector<std::string> ResultLines(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Lowerbit-", 0) == 0 || line.rfind("Higherbit-", 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST(MorvilProgramTest, AutomaticRunOpensBothDrawersAndQuitsByItself) {
  ProgramRun run;
  const std::string settings = "[DIOsetup]\r\nAutorun=1\r\n";
  run.WriteSettings(settings);
  run.Start({"--simulate"});
  const Exit exit = run.Wait(30s);
  ASSERT_FALSE(exit.timedOut) << "the automatic run did not finish\n" << exit.err;
  ASSERT_TRUE(exit.exited) << "signal " << exit.status;
  EXPECT_EQ(exit.status, 0) << exit.err;

  const std::string report = ReadFile(run.Report());
  EXPECT_THAT(report, HasSubstr("[Morvil Report]\r\nTestPROGversion=v2.01\r\n"));
  const std::vector<std::string> lines = ResultLines(report);
  ASSERT_EQ(lines.size(), 2u) << report;
  const std::string stamp = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)";
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex("Lowerbit-" + stamp + R"(=Address Out/bit\[4B8/0\] In/bit\[4B8/4\] Test OK!)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex("Higherbit-" + stamp + R"(=Address Out/bit\[4B8/2\] In/bit\[4B8/5\] Test OK!)")))
      << lines[1];
  EXPECT_EQ(ReadFile(run.Settings()), settings);  // a run never saves the settings
}

TEST(MorvilProgramTest, SignalDuringARunShutsDownAsClosingTheWindowDoes) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    ProgramRun run;
    run.WriteSettings("[DIOsetup]\r\nAutorun=0\r\n");
    run.Start({"--simulate"});
    ASSERT_TRUE(run.WaitUntilItCatches(signal, 10s));
    std::this_thread::sleep_for(500ms);  // activation and the first polls
    run.Signal(signal);
    const Exit exit = run.Wait(10s);
    ASSERT_FALSE(exit.timedOut);
    ASSERT_TRUE(exit.exited) << "ended by signal " << exit.status;
    EXPECT_EQ(exit.status, 1) << exit.err;
    const std::vector<std::string> lines = ResultLines(ReadFile(run.Report()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("=Failed"));
    EXPECT_THAT(lines[1], ::testing::EndsWith("=Failed"));
  }
}

TEST(MorvilProgramTest, CommandLineAnswersAndExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    bool display;
    int status;
    std::string out, err;  // parts of what it prints
  };
  const Case cases[] = {
      {{"--version"}, false, 0, "Morvil v2.01\n", ""},
      {{"--help"}, false, 0, "--simulate", ""},
      {{"--simulate", "--sim-fault", "bogus"}, false, 2, "", "Unknown simulated fault \"bogus\""},
      {{"--frobnicate"}, true, 2, "", "frobnicate"},
      {{}, false, 3, "", "No hardware port backend"},
      {{}, true, 3, "", "No hardware port backend"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name + (c.display ? "(offscreen)" : "(no display)"));
    ProgramRun run;
    run.Start(c.args, c.display);
    const Exit exit = run.Wait(20s);
    ASSERT_FALSE(exit.timedOut);
    ASSERT_TRUE(exit.exited) << "ended by signal " << exit.status << "\n" << exit.err;
    EXPECT_EQ(exit.status, c.status) << exit.err;
    EXPECT_THAT(exit.out, HasSubstr(c.out));
    EXPECT_THAT(exit.err, HasSubstr(c.err));
  }
}

}  // namespace
