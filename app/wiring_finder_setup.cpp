#include "app/wiring_finder_setup.h"

#include <cctype>
#include <string>

#include "station/simulated_hands.h"

namespace morvil::app {

bool ConfirmOnStandardInput(const std::string& question, bool givenBeforehand, std::FILE* in,
                            std::FILE* out) {
  std::fprintf(out, "%s\n", question.c_str());
  if (givenBeforehand) {
    std::fputs("Confirmed by --yes.\n", out);
    std::fflush(out);
    return true;
  }
  std::fputs("Type yes and press Enter to pulse, anything else to skip: ", out);
  std::fflush(out);
  std::string answer;
  for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) answer += static_cast<char>(c);
  std::string word;
  for (char c : answer) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  std::fputs("\n", out);
  return word == "yes" || word == "y";
}

std::unique_ptr<station::WiringFinder> MakeWiringFinder(const CommandLine& command, tester::Form1& form,
                                                        tester::EventLoop& loop, ports::PortIo& ports,
                                                        ports::SimulatedBoard* board) {
  station::FinderOptions options;
  options.pulseOutputs = command.station.pulseOutputs;
  options.save = command.station.saveWiring;
  const bool yes = command.station.confirmed;
  options.confirm = [yes](const std::string& question) {
    return ConfirmOnStandardInput(question, yes, stdin, stdout);
  };
  if (board != nullptr) {
    // Nobody stands at a simulated drawer: these hands do what is asked.
    auto hands = std::make_shared<station::SimulatedHands>(loop, *board);
    options.askOpenAndClose = [hands](int d) { hands->OpenAndClose(d); };
    options.askPushShut = [hands](int d) { hands->PushShut(d); };
  }
  return std::make_unique<station::WiringFinder>(form, loop, ports, stdout, std::move(options));
}

}  // namespace morvil::app
