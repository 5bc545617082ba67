// The program's command line.
#pragma once

#include <QStringList>

#include <string>

#include "app/backend_choice.h"

namespace morvil::app {

inline constexpr const char* kProgramName = "morvil";

struct CommandLine {
  enum class Outcome {
    Run,         // open the window on `backend`
    Help,        // print `text` and end
    Version,     // print `text` and end
    UsageError,  // print `text` to standard error, end with kUsageStatus
    Unparsed,    // not understood before Qt took its own options out
  };
  Outcome outcome = Outcome::Run;
  std::string text;
  BackendRequest backend;
  TraceRequest trace;
  std::string plot;  // --plot FILE: the diagram of the whole run, written at its end
};

inline constexpr int kUsageStatus = 2;

// args[0] is the program's path, as in argv.
CommandLine ParseCommandLine(const QStringList& args);

// Whether a window system seems to be there, so Qt can start; without one
// only the texts on the standard streams can reach the operator.
bool DisplayLikely(const QStringList& args);

}  // namespace morvil::app
