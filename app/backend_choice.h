// Which port backend the program runs on, chosen on the command line.
#pragma once

#include <QCommandLineParser>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/port_io.h"
#include "ports/simulated_board.h"
#include "tester/form1.h"

namespace morvil::app {

// Exit status when no backend can reach the ports.
inline constexpr int kNoBackendStatus = 3;

struct BackendRequest {
  bool simulate = false;
  double simCloseAfter = 1.5;
  std::vector<inpout::SimFault> simFaults;
};

// The options that choose the backend and set it up.
void AddBackendOptions(QCommandLineParser& parser);

// What the parsed options ask for; a bad value gives no request and the
// reason in `error`.
std::optional<BackendRequest> ReadBackendOptions(const QCommandLineParser& parser,
                                                 std::string& error);

struct Backend {
  std::unique_ptr<inpout::PortIo> ports;
  // The board itself when the simulated one was chosen.
  inpout::SimulatedBoard* board = nullptr;
  // Why there is no backend when `ports` is empty.
  std::string unavailable;
};

// The board's wiring as the window's text boxes hold it at this moment.
inpout::BoardWiring WiringOf(const Form1& form);

// The simulated board reads `clock` for its timing and `wiring` for the
// window's port addresses and bit lists at each access.
Backend OpenBackend(const BackendRequest& request, std::function<double()> clock,
                    std::function<inpout::BoardWiring()> wiring);

}  // namespace morvil::app
