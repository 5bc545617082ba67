// The wiring finder as the command line asks for it: the confirmation to
// pulse, saving, and on the simulated board a stand-in for the operator.
#pragma once

#include <memory>

#include "app/command_line.h"
#include "ports/simulated_board.h"
#include "station/wiring_finder.h"

namespace morvil::app {

// The confirmation of --pulse-outputs: --yes, or "yes" typed on standard
// input after the question (anything else, or the end of the input, is no).
bool ConfirmOnStandardInput(const std::string& question, bool givenBeforehand, std::FILE* in,
                            std::FILE* out);

std::unique_ptr<station::WiringFinder> MakeWiringFinder(const CommandLine& command, tester::Form1& form,
                                                        tester::EventLoop& loop, ports::PortIo& ports,
                                                        ports::SimulatedBoard* board);

}  // namespace morvil::app
