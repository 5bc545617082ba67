// morvil: the drawer tester's window on the chosen port backend.
#include <QApplication>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backend_choice.h"
#include "app/chosen_ports.h"
#include "app/command_line.h"
#include "app/first_paint.h"
#include "app/port_trace.h"
#include "app/privileges.h"
#include "app/run_plot.h"
#include "profile/settings_location.h"
#include "app/shutdown_signals.h"
#include "app/startup.h"
#include "ports/backends/tracing_port_io.h"
#include "station/station_run.h"
#include "app/wiring_finder_setup.h"
#include "station/wiring_finder.h"
#include "station/stream_dialogs.h"
#include "station/wall_clock.h"
#include "profile/report.h"
#include "profile/settings.h"
#include "tester/form1.h"
#include "tester/qt/form_view.h"
#include "tester/qt/qt_dialogs.h"
#include "tester/qt/qt_event_loop.h"

namespace {

using morvil::app::CommandLine;

// The program's own folder before Qt can tell it.
std::string ProgramDirectoryWithoutQt() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

using morvil::app::Finish;

// The summary says where the results went, wherever it was started from.
std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

// The folder of Morvil.ini, before Qt starts.
std::string SettingsDirectoryWithoutQt() {
  return morvil::profile::SettingsDirectory(ProgramDirectoryWithoutQt());
}

// The settings and the report, which a trace must not overwrite.
std::vector<std::string> ProgramsOwnFiles() {
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  std::vector<std::string> files{
      (std::filesystem::path(SettingsDirectoryWithoutQt()) / std::string(morvil::profile::kSettingsFileName)).string()};
  if (!error) files.push_back((temp / std::string(morvil::profile::kReportFileName)).string());
  return files;
}

// The trace file the command line names, never one of the program's own.
bool OpenTrace(CommandLine& command, std::FILE*& file) {
  return morvil::app::OpenTrace(command, file, ProgramsOwnFiles());
}

void NoBackendMessage(const std::string& text) { morvil::app::ToStandardError(text); }

}  // namespace

int main(int argc, char* argv[]) {
  morvil::app::PrepareProcess();
  std::setlocale(LC_ALL, "");

  const std::vector<std::string> rawArgs(argv, argv + argc);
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
  std::FILE* traceFile = nullptr;
  if (command.outcome == CommandLine::Outcome::Run &&
      !OpenTrace(command, traceFile)) {
    return Finish(command);
  }
  // A program raised by its file opens the ports now, before Qt loads a
  // single plugin, and gives up its capabilities for good; the window then
  // runs on ports already open.
  std::optional<morvil::app::Backend> opened;
  if (morvil::app::RaisedByItsFile()) {
    if (command.outcome == CommandLine::Outcome::Run && !command.backend.Simulated()) {
      opened = morvil::app::OpenBackend(
          command.backend, morvil::app::ReadConfiguredPorts(SettingsDirectoryWithoutQt()), {}, {});
    }
    std::string why;
    if (!morvil::app::DropCapabilities(why)) {
      NoBackendMessage("The program cannot give up the capabilities it was started with (" + why +
                       "), so it does not go on.");
      return morvil::app::kNoBackendStatus;
    }
  }
  // Results that could not be written at the end are refused now.
  if (std::string why; command.outcome == CommandLine::Outcome::Run &&
                       !morvil::app::ResultsFilesWritable(command.station, why)) {
    command.outcome = CommandLine::Outcome::UsageError;
    command.text = why;
    if (traceFile != nullptr) std::fclose(traceFile);
    return Finish(command);
  }
  const bool noWindow = command.station.noWindow;
  // With no window system the window cannot open, but the operator still
  // learns whether the ports could be reached.
  if (command.outcome == CommandLine::Outcome::Run && !display && !noWindow) {
    morvil::app::Backend probe;
    if (!opened) {
      probe = morvil::app::OpenBackend(command.backend,
                                       morvil::app::ReadConfiguredPorts(SettingsDirectoryWithoutQt()),
                                       [] { return 0.0; }, {});
    }
    if (const morvil::app::Backend& tried = opened ? *opened : probe; !tried.ports) {
      NoBackendMessage(tried.unavailable);
      return morvil::app::kNoBackendStatus;
    }
    // Qt would abort here; say what is missing and how to run without a screen.
    NoBackendMessage(
        "no display was found (DISPLAY and WAYLAND_DISPLAY are not set), so the window cannot "
        "open. To run without a screen, start it on Qt's offscreen platform: "
        "QT_QPA_PLATFORM=offscreen " + std::string(morvil::app::kProgramName) +
        " ..., or run the test with no window at all: " + morvil::app::kProgramName +
        " --no-window ...");
    return morvil::app::kNoDisplayStatus;
  }

  // Without a window no platform plugin is loaded at all, so no display is
  // needed; the loop, timers and signals are Qt's all the same.
  const std::unique_ptr<QCoreApplication> app =
      noWindow ? std::make_unique<QCoreApplication>(argc, argv)
               : std::make_unique<QApplication>(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(morvil::kApplicationTitle));
  QApplication::setApplicationVersion(QString::fromStdString(std::string(morvil::kProgVersion)));

  if (command.outcome == CommandLine::Outcome::Unparsed) {
    std::vector<std::string> args;
    for (const QString& arg : QApplication::arguments()) args.push_back(arg.toLocal8Bit().toStdString());
    command = morvil::app::ParseCommandLine(args);
    if (command.outcome == CommandLine::Outcome::Unparsed) {
      command.outcome = CommandLine::Outcome::UsageError;
    }
    if (command.outcome != CommandLine::Outcome::Run) return Finish(command);
  }

  if (!traceFile && !OpenTrace(command, traceFile)) {
    return Finish(command);
  }

  // Qt sets the locale from the environment as well; the report's date and
  // time separators are read from it.
  std::setlocale(LC_ALL, "");
  const morvil::profile::RegionalSeparators separators = morvil::profile::SeparatorsFromLocale();

  morvil::QtEventLoop loop;
  morvil::QtDialogs windowDialogs;
  morvil::station::StreamDialogs streamDialogs(stderr, morvil::kApplicationTitle);
  morvil::Dialogs& dialogs = noWindow ? static_cast<morvil::Dialogs&>(streamDialogs) : windowDialogs;
  morvil::app::ChosenPorts ports;
  // Every end of the run passes through the station run: the time limit,
  // the results files and the summary on standard output.
  morvil::station::StationOptions stationOptions{
      command.station.timeLimitSeconds, command.station.station, command.station.unit,
      command.station.operatorName, AbsolutePath(command.station.resultsFile),
      AbsolutePath(command.station.junitFile)};
  stationOptions.cycles = command.station.cycles;
  stationOptions.cycleLimitSeconds = command.station.cycleLimitSeconds;
  morvil::station::StationRun station(loop, ports, dialogs, stationOptions,
                                      [] { return morvil::station::IsoLocalNow(); }, stdout);
  morvil::Form1 form(morvil::FormServices{
      station.Loop(), station.Ports(), station.Messages(),
      morvil::profile::SettingsDirectory(QCoreApplication::applicationDirPath().toStdString()),
      /*temporaryDirectory=*/{}, /*localNow=*/{}, separators,
      /*standardError=*/station.StandardError()});
  std::unique_ptr<morvil::FormView> view;
  if (!noWindow) view = std::make_unique<morvil::FormView>(form);
  morvil::app::RunPlot runPlot(form, [&loop] { return loop.Now(); }, command.plot);
  form.Form_Load();
  if (std::string why; !morvil::app::ResultsFilesApart(
          command.station,
          {{form.IniPath, "the settings file"},
           {form.TempDir + std::string(morvil::profile::kReportFileName), "the report file"},
           {command.trace.path, "the trace file"}},
          why)) {
    if (traceFile != nullptr) std::fclose(traceFile);
    command.outcome = CommandLine::Outcome::UsageError;
    command.text = why;
    return Finish(command);
  }
  // Endurance is the automatic test repeated: the box is ticked for the run.
  if (command.station.cycles > 0) form.AutoRun_Chk.SetValue(1);

  // The pre-flight: the backend opens both configured ports before the
  // window is shown, or the operator is told why not and the program ends.
  morvil::app::Backend backend =
      opened ? std::move(*opened)
             : morvil::app::OpenBackend(command.backend, {form.Text1.Text(), form.Text4.Text()},
                                        [&loop] { return loop.Now(); },
                                        [&form] { return morvil::WiringOf(form); });
  if (!backend.ports) {
    if (traceFile != nullptr) std::fclose(traceFile);
    NoBackendMessage(backend.unavailable);
    // Offscreen the box would print the text a second time.
    if (!noWindow && !morvil::QtDialogs::Headless()) {
      dialogs.MessageBox(backend.unavailableInWindow, "");
    }
    return morvil::app::kNoBackendStatus;
  }
  if (traceFile != nullptr) {
    backend.ports = morvil::app::TracePorts(std::move(backend.ports), traceFile, command.trace.everyRead);
  }
  ports.Use(runPlot.Record(std::move(backend.ports)));
  if (view) runPlot.GiveF2To(*view);
  loop.AtEnd([&runPlot] { runPlot.WriteAtEnd(); });
  // Watched, and timed, from here: a pre-flight that fails ends the program
  // with its own status and no report.
  station.Attach(form, view.get(),
                 view ? morvil::station::ShutDownPath{[&view] { return view->ShuttingDown(); },
                                                      [&view] { view->ShutDown(); }}
                      : morvil::station::ShutDownPath{[&form] { return form.RunEnding(); },
                                                      [&form] { form.Form_Unload(); }});

  const bool finding = command.station.findWiring;
  std::unique_ptr<morvil::station::WiringFinder> finder;
  if (finding) finder = morvil::app::MakeWiringFinder(command, form, loop, station.Ports(), backend.board);
  morvil::app::ShutdownSignals onSignal([&station, &form, &loop, finding] {
    if (finding) {
      // The finder writes no report: outputs off, and the program ends.
      form.TurnOutputsOff();
      std::fputs("morvil: wiring finder interrupted; every output is off.\n", stdout);
      loop.EndProgram(1);
    }
    station.EndBecause(morvil::station::EndReason::Signal);
  });
  const auto runFinder = [&finder, &form, &loop] {
    const int status = finder->Run();
    form.TurnOutputsOff();
    loop.EndProgram(status);
  };
  std::optional<morvil::app::FirstPaintReport> firstPaint;
  if (view) {
    windowDialogs.SetParent(view.get());
    if (finding) view->SetFirstShown(runFinder);
    firstPaint.emplace(*view, morvil::app::kProgramName);
    view->show();
  } else {
    // What showing the window does: activation, once, from the loop.
    if (finding) {
      QTimer::singleShot(0, runFinder);
    } else {
      QTimer::singleShot(0, [&form] { form.Form_Activate(); });
    }
  }
  QCoreApplication::exec();
  // Closing the window and the automatic finish end the process themselves.
  return form.ExitStatus();
}
