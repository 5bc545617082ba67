// A Form1 on the simulated board in virtual time, with a recording dialog
// box and view, and throwaway folders for the settings file and the report.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winerror.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ports/simulated_board.h"
#include "support/fresh_folder.h"
#include "tester/form1.h"
#include "tester/virtual_loop.h"

namespace morvil::testing {

class RecordingDialogs : public Dialogs {
 public:
  struct Box {
    std::string prompt, title;
  };
  void MessageBox(std::string_view prompt, std::string_view title) override {
    boxes.push_back({std::string(prompt), std::string(title)});
    if (whileOpen) whileOpen();
  }
  std::vector<Box> boxes;
  // What happens while a box waits for its OK (a real box runs the event
  // loop then); empty: it is dismissed at once.
  std::function<void()> whileOpen;
};

class RecordingView : public FormObserver {
 public:
  void RepaintNow(const Control& c) override {
    repaints.push_back({c.DisplayName(), c.Geom().top, clock ? clock() : 0.0});
  }
  struct Repaint {
    std::string control;
    float top;
    double time;
  };
  // Times of the polls: every poll repaints both row captions.
  std::vector<long> PollTimesMs() const {
    std::vector<long> t;
    for (const auto& r : repaints)
      if (r.control == "Label1(3)") t.push_back(std::lround(r.time * 1000));
    return t;
  }
  std::function<double()> clock;
  std::vector<float> RepaintedTops(const std::string& name) const {
    std::vector<float> tops;
    for (const auto& r : repaints)
      if (r.control == name) tops.push_back(r.top);
    return tops;
  }
  std::vector<Repaint> repaints;
};

// What a write into a folder that is not there fails with.
#ifdef _WIN32
inline constexpr int kMissingFolderError = ERROR_PATH_NOT_FOUND;
#else
inline constexpr int kMissingFolderError = ENOENT;
#endif

class TempFolder {
 public:
  TempFolder() {
    path_ = morvil_test_support::MakeFreshFolder(std::filesystem::temp_directory_path(),
                                                 "morvil-test", std::filesystem::perms::owner_all);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::string WithSeparator() const { return path_.string() + "/"; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A profile file's lines without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// One test run: the board follows the window's text boxes, as wiring does.
class Rig {
 public:
  explicit Rig(std::string settings = {}, ports::PortIo* ports = nullptr) {
    if (!settings.empty()) WriteFile(program.Path() / "Morvil.ini", settings);
    board = std::make_unique<ports::SimulatedBoard>(
        [this] { return loop.Now(); },
        [this] { return form ? WiringOf(*form) : ports::BoardWiring{}; });
    form = std::make_unique<Form1>(FormServices{
        loop, ports ? *ports : *board, dialogs, program.Path().string(),
        [this] { return temp.WithSeparator(); },
        [this] { return clockNow(); }, profile::RegionalSeparators{},
        [this](std::string_view line) { errLines.emplace_back(line); }});
    view.clock = [this] { return loop.Now(); };
    form->SetObserver(&view);
  }

  // Start-up, then activation at the given time, as the window does.
  void Start(double activateAt = 0.0) {
    form->Form_Load();
    loop.At(activateAt, [this] { form->Form_Activate(); }, "activate");
  }

  std::string Report() const { return ReadFile(temp.Path() / "TestResult.ini"); }
  bool ReportExists() const { return std::filesystem::exists(temp.Path() / "TestResult.ini"); }

  // A box stands open for this long, the loop running meanwhile.
  void HoldBoxesOpen(double seconds) {
    dialogs.whileOpen = [this, seconds] {
      const double until = loop.Now() + seconds;
      while (loop.Now() < until) loop.ProcessPendingEvents(until - loop.Now());
    };
  }

  // Every write, to any port, as "time port value", times in ms rounded.
  struct PortWrite {
    long ms;
    std::uint16_t port;
    int value;
    bool operator==(const PortWrite&) const = default;
  };
  std::vector<PortWrite> PortWrites() const {
    std::vector<PortWrite> out;
    for (const auto& w : board->Writes()) out.push_back({std::lround(w.time * 1000), w.port, w.value});
    return out;
  }

  // Writes to the output port as "time value" pairs, times in ms rounded.
  std::vector<std::pair<long, int>> OutWrites() const {
    std::vector<std::pair<long, int>> out;
    for (const auto& w : board->Writes()) out.emplace_back(std::lround(w.time * 1000), w.value);
    return out;
  }

  VirtualLoop loop;
  TempFolder program;
  TempFolder temp;
  RecordingDialogs dialogs;
  std::vector<std::string> errLines;  // what went to standard error
  RecordingView view;
  std::unique_ptr<ports::SimulatedBoard> board;
  std::unique_ptr<Form1> form;
  std::function<profile::LocalDateTime()> clockNow = [] { return profile::LocalDateTime{2025, 3, 7, 14, 5, 9}; };
};

}  // namespace morvil::testing
