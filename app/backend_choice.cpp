#include "app/backend_choice.h"

#include <cmath>

namespace morvil::app {

namespace {
const QString kSimulate = QStringLiteral("simulate");
const QString kSimCloseAfter = QStringLiteral("sim-close-after");
const QString kSimFault = QStringLiteral("sim-fault");

constexpr const char* kFaultNames =
    "low-unplugged, high-unplugged, low-jammed, high-jammed, low-stays-open, high-stays-open, "
    "no-reading";
}  // namespace

void AddBackendOptions(QCommandLineParser& parser) {
  parser.addOption(QCommandLineOption(
      kSimulate, QStringLiteral("Run on the simulated board: both drawers connected and closed; "
                                "a pulsed drawer springs open and closes again by itself.")));
  parser.addOption(QCommandLineOption(
      kSimCloseAfter,
      QStringLiteral("Seconds after which a simulated drawer closes again (default 1.5; "
                     "0: it stays open)."),
      QStringLiteral("SECONDS"), QStringLiteral("1.5")));
  parser.addOption(QCommandLineOption(
      kSimFault,
      QStringLiteral("A fault of the simulated board; may be given more than once: ") +
          QLatin1String(kFaultNames) + QLatin1Char('.'),
      QStringLiteral("NAME")));
}

std::optional<BackendRequest> ReadBackendOptions(const QCommandLineParser& parser,
                                                 std::string& error) {
  BackendRequest request;
  request.simulate = parser.isSet(kSimulate);

  if (parser.isSet(kSimCloseAfter)) {
    bool ok = false;
    const QString text = parser.value(kSimCloseAfter);
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0) {
      error = "--sim-close-after wants a number of seconds, 0 or more, not \"" +
              text.toStdString() + "\".";
      return std::nullopt;
    }
    request.simCloseAfter = seconds;
  }

  for (const QString& name : parser.values(kSimFault)) {
    const std::optional<inpout::SimFault> fault = inpout::SimFaultFromName(name.toStdString());
    if (!fault) {
      error = "Unknown simulated fault \"" + name.toStdString() + "\"; the faults are " +
              kFaultNames + ".";
      return std::nullopt;
    }
    request.simFaults.push_back(*fault);
  }

  if (!request.simulate && (parser.isSet(kSimCloseAfter) || parser.isSet(kSimFault))) {
    error = "--sim-close-after and --sim-fault set up the simulated board; give --simulate too.";
    return std::nullopt;
  }
  return request;
}

inpout::BoardWiring WiringOf(const Form1& form) {
  inpout::BoardWiring w;
  w.outAddress = form.Text1.Text();
  w.inAddress = form.Text4.Text();
  w.lowOut = form.Text2.Text();
  w.lowIn = form.Text3.Text();
  w.highOut = form.Text5.Text();
  w.highIn = form.Text6.Text();
  return w;
}

Backend OpenBackend(const BackendRequest& request, std::function<double()> clock,
                    std::function<inpout::BoardWiring()> wiring) {
  Backend backend;
  if (!request.simulate) {
    backend.unavailable =
        "No hardware port backend is available in this build yet, so the drawers cannot be "
        "reached. Start the program with --simulate to try it on the simulated board.";
    return backend;
  }
  if (!wiring) wiring = [] { return inpout::BoardWiring{}; };
  auto board = std::make_unique<inpout::SimulatedBoard>(std::move(clock), std::move(wiring));
  // A close time of 0 means the drawer stays open until pushed shut.
  board->SetCloseAfter(request.simCloseAfter);
  for (inpout::SimFault fault : request.simFaults) board->SetFault(fault, true);
  backend.board = board.get();
  backend.ports = std::move(board);
  return backend;
}

}  // namespace morvil::app
