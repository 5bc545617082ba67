// A Form1 on the simulated board in virtual time, built on a StationRun as
// the program builds it, with the summary caught in a file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "station/station_run.h"
#include "tester/fixture.h"

namespace morvil::station::testing {

using morvil::testing::ReadFile;
using morvil::testing::TempFolder;
using morvil::testing::WriteFile;

// The wall clock of a run in virtual time: a fixed date plus the loop's
// seconds, so start and end times are exact too.
inline std::string VirtualWallTime(double seconds) {
  const long ms = static_cast<long>(seconds * 1000.0 + 0.5);
  char text[64];
  std::snprintf(text, sizeof text, "2025-03-07T14:%02ld:%02ld.%03ld+01:00", 5 + ms / 60000,
                (ms / 1000) % 60, ms % 1000);
  return text;
}

// The schema the program ships, and the script that checks records.
inline std::string SchemaPath() { return MORVIL_SOURCE_DIR "/station/run-record.schema.json"; }

// Every record a test makes goes through this: 0 when it is valid.
inline int ValidateRecord(const std::string& path) {
  const std::string command = "python3 " MORVIL_SOURCE_DIR "/tests/station/validate_record.py '" +
                              SchemaPath() + "' '" + path + "'";
  return std::system(command.c_str());
}

class StationRig {
 public:
  explicit StationRig(StationOptions options, std::string settings = "[DIOsetup]\nAutorun=1\n") {
    if (!settings.empty()) WriteFile(program.Path() / "Morvil.ini", settings);
    if (options.resultsFile == "*") options.resultsFile = (out.Path() / "r.json").string();
    if (options.junitFile == "*") options.junitFile = (out.Path() / "r.xml").string();
    options_ = options;
    board = std::make_unique<ports::SimulatedBoard>([this] { return loop.Now(); },
                                                    [this] { return Wiring(); });
    summaryFile = std::tmpfile();
    run = std::make_unique<StationRun>(loop, *board, dialogs, options,
                                       [this] { return VirtualWallTime(loop.Now()); }, summaryFile);
    form = std::make_unique<Form1>(FormServices{
        run->Loop(), run->Ports(), run->Messages(), program.Path().string(),
        [this] { return temp.WithSeparator(); },
        [this] {
          // Fixed, or one second on per second of the loop, so that the
          // report lines of repeated cycles keep keys of their own.
          if (!reportClockRuns) return profile::LocalDateTime{2025, 3, 7, 14, 5, 9};
          const long s = static_cast<long>(loop.Now());
          return profile::LocalDateTime{2025, 3, 7, 14 + static_cast<int>(s / 3600),
                                        static_cast<int>(s / 60 % 60), static_cast<int>(s % 60)};
        },
        profile::RegionalSeparators{}, run->StandardError()});
    run->Attach(*form, nullptr,
                ShutDownPath{[] { return false; }, [this] { form->Form_Unload(); }});
  }
  // Every record a run makes is checked against the schema the program ships.
  ~StationRig() {
    if (summaryFile) std::fclose(summaryFile);
    if (!options_.resultsFile.empty() && std::filesystem::exists(options_.resultsFile)) {
      EXPECT_EQ(ValidateRecord(options_.resultsFile), 0) << options_.resultsFile;
    }
  }

  void Start(double activateAt = 0.0) {
    form->Form_Load();
    loop.At(activateAt, [this] { form->Form_Activate(); }, "activate");
  }

  std::string Summary() const {
    std::fflush(summaryFile);
    std::rewind(summaryFile);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, summaryFile)) > 0;) {
      text.append(buffer, n);
    }
    return text;
  }
  std::string ResultsPath() const { return options_.resultsFile; }
  std::string Json() const { return ReadFile(options_.resultsFile); }
  std::string Junit() const { return ReadFile(options_.junitFile); }
  std::string Report() const { return ReadFile(temp.Path() / "TestResult.ini"); }

  std::vector<std::pair<long, int>> OutWrites() const {
    std::vector<std::pair<long, int>> w;
    for (const auto& x : board->Writes()) w.emplace_back(std::lround(x.time * 1000), x.value);
    return w;
  }

  bool reportClockRuns = false;
  VirtualLoop loop;
  TempFolder program, temp, out;
  morvil::testing::RecordingDialogs dialogs;
  std::unique_ptr<ports::SimulatedBoard> board;
  std::FILE* summaryFile = nullptr;
  std::unique_ptr<StationRun> run;
  std::unique_ptr<Form1> form;

 private:
  ports::BoardWiring Wiring() const { return form ? WiringOf(*form) : ports::BoardWiring{}; }
  StationOptions options_;
};

}  // namespace morvil::station::testing
