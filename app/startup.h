// Start-up steps both programs take, before and around their window: the
// texts that end the program before the window, the trace file, messages
// on standard error, and the first-paint figure of the benchmark.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace morvil::app {

// Help and version on standard output, usage errors on standard error;
// returns the exit status.
int Finish(const CommandLine& command);

// Creates the trace file the command line names; one that cannot be
// written, or one of `ownFiles` (the settings and the report, which a trace
// would overwrite), turns the command into a usage error.
bool OpenTrace(CommandLine& command, std::FILE*& file, const std::vector<std::string>& ownFiles);

// "morvil: <text>" on standard error, at once.
void ToStandardError(const std::string& text);

// MORVIL_REPORT_FIRST_PAINT: how long after the process started its window
// was first painted, for the start-up benchmark. The variable's value says
// where the count starts: a wall-clock time in seconds since 1970 (what
// bash's $EPOCHREALTIME gives just before the program is started), or
// anything else, e.g. 1, for the system's start time of the process.
inline constexpr const char* kFirstPaintVariable = "MORVIL_REPORT_FIRST_PAINT";

// Milliseconds from the start the variable names until now; nothing when
// the variable is not set.
std::optional<double> MillisecondsSinceStart();

}  // namespace morvil::app
