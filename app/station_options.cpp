#include "app/station_options.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "app/backend_choice.h"

namespace morvil::app {

namespace {

std::optional<Error> FileWritable(const std::string& path, const char* option) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path file(path);
  if (fs::is_directory(file, ec)) {
    return Error{path, 0, std::string(option) + " " + path + ": it is a folder; name a file."};
  }
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, ec)) {
    return Error{path, ec.value(),
                 std::string(option) + " " + path + ": the folder " + folder.string() + " does not exist."};
  }
#ifndef _WIN32
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    const int err = errno;
    return Error{path, err,
                 std::string(option) + " " + path + ": the folder " + folder.string() +
                     " cannot be written: " + std::strerror(err) + "."};
  }
#endif
  return std::nullopt;
}

}  // namespace

std::optional<StationRequest> ReadStationOptions(const StationOptionValues& given,
                                                 std::string& error) {
  StationRequest request;
  // A time limit, of the run or of each cycle: above 0, at most a day.
  const auto limit = [&error](const char* option, const std::string& text) -> std::optional<double> {
    const std::optional<double> seconds = NumberFrom(text);
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0 || *seconds > kMaxTimeLimitSeconds) {
      error = std::string(option) + " wants a number of seconds above 0 and at most 86400, not \"" + text +
              "\".";
      return std::nullopt;
    }
    return seconds;
  };
  if (given.timeLimit) {
    const std::optional<double> seconds = limit("--time-limit", *given.timeLimit);
    if (!seconds) return std::nullopt;
    request.timeLimitSeconds = *seconds;
  }
  request.station = given.station;
  request.unit = given.unit;
  request.operatorName = given.operatorName;
  for (const auto& [value, option, target] :
       {std::tuple{&given.results, "--results", &request.resultsFile},
        std::tuple{&given.junit, "--junit", &request.junitFile}}) {
    if (!*value) continue;
    if ((*value)->empty()) {
      error = std::string(option) + " wants the name of the file to write.";
      return std::nullopt;
    }
    *target = **value;
  }
  if (!request.resultsFile.empty() && request.resultsFile == request.junitFile) {
    error = "--results and --junit name the same file, " + request.resultsFile + ".";
    return std::nullopt;
  }
  request.noWindow = given.noWindow;

  if (given.cycles) {
    const std::optional<double> n = NumberFrom(*given.cycles);
    if (!n || *n < 1 || *n > kMaxCycles || *n != static_cast<double>(static_cast<long>(*n))) {
      error = "--cycles wants a whole number of cycles from 1 to 1000000, not \"" + *given.cycles + "\".";
      return std::nullopt;
    }
    request.cycles = static_cast<int>(*n);
  }
  if (given.cycleLimit) {
    const std::optional<double> seconds = limit("--cycle-limit", *given.cycleLimit);
    if (!seconds) return std::nullopt;
    if (!given.cycles) {
      error = "--cycle-limit bounds each cycle of an endurance run; give --cycles too.";
      return std::nullopt;
    }
    request.cycleLimitSeconds = *seconds;
  }
  request.findWiring = given.findWiring;
  request.pulseOutputs = given.pulseOutputs;
  request.confirmed = given.yes;
  request.saveWiring = given.saveWiring;
  if (!given.findWiring && (given.pulseOutputs || given.saveWiring)) {
    error = std::string(given.pulseOutputs ? "--pulse-outputs" : "--save-wiring") +
            " belongs to the wiring finder; give --find-wiring too.";
    return std::nullopt;
  }
  if (given.yes && !given.pulseOutputs) {
    error = "--yes confirms the pulses of --find-wiring --pulse-outputs; give those too.";
    return std::nullopt;
  }
  if (given.findWiring && given.cycles) {
    error = "--find-wiring and --cycles are two different modes; give one of them.";
    return std::nullopt;
  }
  return request;
}

std::optional<Error> ResultsFilesWritable(const StationRequest& request) {
  if (!request.resultsFile.empty()) {
    if (auto error = FileWritable(request.resultsFile, "--results")) return error;
  }
  if (request.junitFile.empty()) return std::nullopt;
  return FileWritable(request.junitFile, "--junit");
}

namespace {
bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  const fs::path ca = fs::weakly_canonical(a, ec);
  if (ec) return false;
  const fs::path cb = fs::weakly_canonical(b, ec);
  return !ec && ca == cb;
}
}  // namespace

std::optional<Error> ResultsFilesApart(const StationRequest& request,
                                       const std::vector<OwnFile>& others) {
  for (const auto& [path, option] : {std::pair{&request.resultsFile, "--results"},
                                     std::pair{&request.junitFile, "--junit"}}) {
    if (path->empty()) continue;
    for (const OwnFile& other : others) {
      if (!other.path.empty() && SameFile(*path, other.path)) {
        return Error{*path, 0,
                     std::string(option) + " " + *path + " is " + other.what +
                         ", which the program writes for itself; name another file."};
      }
    }
  }
  return std::nullopt;
}

}  // namespace morvil::app
