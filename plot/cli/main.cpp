// morvil-plot: the timing diagram of a port trace (see plot_command.h).
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "plot/cli/plot_command.h"

int main(int argc, char* argv[]) {
  // It never shows a window, so it needs no display: text and pictures are
  // drawn off the screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const morvil::plot::PlotResult result =
      morvil::plot::RunPlotCommand(args, QCoreApplication::applicationDirPath().toStdString());
  std::fputs(result.out.c_str(), stdout);
  std::fputs(result.err.c_str(), stderr);
  return result.status;
}
