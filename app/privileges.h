// A program given CAP_SYS_RAWIO by its file (`setcap cap_sys_rawio+ep`)
// needs the capability only to open the ports. Qt loads plugins from
// folders that the environment and the command line name, and anyone who
// may start the program chooses those; so the ports are opened before Qt
// starts and every capability is given up before any of its code runs.
// Whoever runs the program then drives the two ports Morvil.ini names, and
// no other.
#pragma once

#include <optional>

#include "base/error.h"

namespace morvil::app {

// The kernel raised this process's privileges when it started it from its
// file (file capabilities, or a set-user-ID bit): secure-execution mode.
bool RaisedByItsFile();

// Gives up every capability this process holds, for good. The error says
// why not when the kernel refuses or some remain.
std::optional<Error> DropCapabilities();

}  // namespace morvil::app
