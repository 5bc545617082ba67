// morvil: the drawer tester's window on the chosen port backend.
#include <QApplication>

#include <clocale>
#include <cstdio>
#include <string>

#include "app/backend_choice.h"
#include "app/command_line.h"
#include "app/shutdown_signals.h"
#include "profile/report.h"
#include "tester/form1.h"
#include "tester/qt/form_view.h"
#include "tester/qt/qt_dialogs.h"
#include "tester/qt/qt_event_loop.h"

namespace {

using morvil::app::CommandLine;

// The texts that end the program before the window: help and version on
// standard output, usage errors on standard error.
int Finish(const CommandLine& command) {
  switch (command.outcome) {
    case CommandLine::Outcome::Help:
    case CommandLine::Outcome::Version:
      std::fputs(command.text.c_str(), stdout);
      return 0;
    default:
      std::fprintf(stderr, "%s: %s\n", morvil::app::kProgramName, command.text.c_str());
      return morvil::app::kUsageStatus;
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  std::setlocale(LC_ALL, "");

  QStringList rawArgs;
  for (int i = 0; i < argc; ++i) rawArgs << QString::fromLocal8Bit(argv[i]);
  const bool display = morvil::app::DisplayLikely(rawArgs);

  // Help, version and mistakes are answered before Qt starts, so they work
  // without a display. Only a command line that holds Qt's own options
  // (-platform, -style ...) waits until Qt has taken those out.
  CommandLine command = morvil::app::ParseCommandLine(rawArgs);
  if (command.outcome == CommandLine::Outcome::Unparsed && !display) {
    command.outcome = CommandLine::Outcome::UsageError;
  }
  if (command.outcome != CommandLine::Outcome::Run &&
      command.outcome != CommandLine::Outcome::Unparsed) {
    return Finish(command);
  }
  if (command.outcome == CommandLine::Outcome::Run && !command.backend.simulate && !display) {
    const morvil::app::Backend none = morvil::app::OpenBackend(command.backend, {}, {});
    if (!none.ports) {
      std::fprintf(stderr, "%s: %s\n", morvil::app::kProgramName, none.unavailable.c_str());
      return morvil::app::kNoBackendStatus;
    }
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(morvil::kApplicationTitle));
  QApplication::setApplicationVersion(QString::fromStdString(std::string(morvil::kProgVersion)));

  if (command.outcome == CommandLine::Outcome::Unparsed) {
    command = morvil::app::ParseCommandLine(QApplication::arguments());
    if (command.outcome == CommandLine::Outcome::Unparsed) {
      command.outcome = CommandLine::Outcome::UsageError;
    }
    if (command.outcome != CommandLine::Outcome::Run) return Finish(command);
  }

  // Qt sets the locale from the environment as well; the report's date and
  // time separators are read from it.
  std::setlocale(LC_ALL, "");
  const morvil::RegionalSeparators separators = morvil::SeparatorsFromLocale();

  morvil::QtEventLoop loop;
  morvil::QtDialogs dialogs;
  const morvil::Form1* wiredForm = nullptr;
  morvil::app::Backend backend = morvil::app::OpenBackend(
      command.backend, [&loop] { return loop.Now(); },
      [&wiredForm] { return wiredForm ? morvil::app::WiringOf(*wiredForm) : inpout::BoardWiring{}; });
  if (!backend.ports) {
    std::fprintf(stderr, "%s: %s\n", morvil::app::kProgramName, backend.unavailable.c_str());
    if (!morvil::QtDialogs::Headless()) dialogs.MessageBox(backend.unavailable, "");
    return morvil::app::kNoBackendStatus;
  }

  morvil::Form1 form(morvil::FormServices{
      loop, *backend.ports, dialogs, QCoreApplication::applicationDirPath().toStdString(),
      /*temporaryDirectory=*/{}, /*localNow=*/{}, separators});
  wiredForm = &form;

  morvil::FormView view(form);
  dialogs.SetParent(&view);
  morvil::app::ShutdownSignals onSignal([&view] { view.ShutDown(); });

  form.Form_Load();
  view.show();
  QApplication::exec();
  // Closing the window and the automatic finish end the process themselves.
  return form.ExitStatus();
}
