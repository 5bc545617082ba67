#include "app/command_line.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdlib>
#include <string_view>

#include "app/run_plot.h"
#include "tester/form1.h"

namespace morvil::app {

CommandLine ParseCommandLine(const QStringList& args) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Tests two cash drawers wired to a digital I/O port: opens each drawer in "
                     "turn, watches its sensors close it again, and writes the outcome to "
                     "TestResult.ini in the temporary folder. Settings are read from "
                     "Morvil.ini beside the program."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  AddBackendOptions(parser);
  const QCommandLineOption plot(
      QStringLiteral("plot"),
      QStringLiteral("At the end of the run, writes the timing diagram of all its port accesses "
                     "to <file> (SVG or PNG by its suffix), as morvil-plot draws a trace."),
      QStringLiteral("file"));
  parser.addOption(plot);

  CommandLine result;
  if (!parser.parse(args)) {
    result.outcome = CommandLine::Outcome::Unparsed;
    result.text = parser.errorText().toStdString() + "\nTry '" + kProgramName + " --help'.";
    return result;
  }
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    result.outcome = CommandLine::Outcome::Help;
    QString text = parser.helpText();
    // Before Qt has started the parser cannot know the program's name.
    text.replace(QStringLiteral("<executable_name>"),
                 args.isEmpty() ? QString::fromLatin1(kProgramName)
                                : QFileInfo(args.first()).fileName());
    result.text = text.toStdString();
    return result;
  }
  if (parser.isSet(version)) {
    result.outcome = CommandLine::Outcome::Version;
    result.text = std::string(kWindowCaptionAtCreation) + " " + std::string(kProgVersion) + "\n";
    return result;
  }
  if (!parser.positionalArguments().isEmpty()) {
    result.outcome = CommandLine::Outcome::UsageError;
    result.text = "Unexpected argument \"" + parser.positionalArguments().first().toStdString() +
                  "\".\nTry '" + kProgramName + " --help'.";
    return result;
  }
  std::string error;
  const std::optional<BackendRequest> request = ReadBackendOptions(parser, error);
  if (!request) {
    result.outcome = CommandLine::Outcome::UsageError;
    result.text = error;
    return result;
  }
  result.backend = *request;
  const std::optional<TraceRequest> trace = ReadTraceOptions(parser, error);
  if (!trace) {
    result.outcome = CommandLine::Outcome::UsageError;
    result.text = error;
    return result;
  }
  result.trace = *trace;
  if (parser.isSet(plot)) {
    result.plot = parser.value(plot).toStdString();
    if (const std::optional<std::string> why = PlotFileProblem(result.plot, result.trace.path)) {
      result.outcome = CommandLine::Outcome::UsageError;
      result.text = *why;
      return result;
    }
  }
  return result;
}

bool DisplayLikely(const QStringList& args) {
#if defined(_WIN32) || defined(__APPLE__)
  (void)args;
  return true;
#else
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return args.contains(QStringLiteral("-platform")) ||
         args.contains(QStringLiteral("--platform"));
#endif
}

}  // namespace morvil::app
