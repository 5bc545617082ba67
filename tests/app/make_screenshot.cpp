// Writes a picture of the window after its first poll on the simulated
// board: both drawers connected and closed, the bar on the L row.
//   morvil_screenshot OUT.png [--screen]
// The picture is the window's own rendering (QWidget::grab); with --screen
// it is read back from the screen instead, which shows what the window
// system really received (xcb only).
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdio>

#include "app/backend_choice.h"
#include "ports/simulated_board.h"
#include "tester/form1.h"
#include "tester/qt/form_view.h"
#include "tester/qt/qt_dialogs.h"
#include "tester/qt/qt_event_loop.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: morvil_screenshot OUT.png [--screen]\n");
    return 2;
  }
  const bool fromScreen = args.contains(QStringLiteral("--screen"));

  // An empty program folder: the default settings, whatever lies around.
  QTemporaryDir programDir;
  morvil::QtEventLoop loop;
  morvil::QtDialogs dialogs;
  const morvil::Form1* wired = nullptr;
  inpout::SimulatedBoard board([&loop] { return loop.Now(); }, [&wired] {
    return wired ? morvil::app::WiringOf(*wired) : inpout::BoardWiring{};
  });
  morvil::Form1 form(morvil::FormServices{loop, board, dialogs, programDir.path().toStdString(),
                                          [&programDir] { return programDir.path().toStdString() + "/"; },
                                          {}, {}});
  wired = &form;
  morvil::FormView view(form);
  form.Form_Load();
  view.show();

  // Activation, then the first 200 ms poll selects the low drawer.
  const double start = loop.Now();
  while (loop.Now() - start < 0.3) loop.ProcessPendingEvents(0.3 - (loop.Now() - start));
  if (form.SelectedDrawer != 1 || !form.Shape1.Visible()) {
    std::fprintf(stderr, "morvil_screenshot: the first poll did not select the low drawer\n");
    return 1;
  }

  QPixmap shot = view.grab();
  if (fromScreen) {
    QScreen* screen = view.screen();
    shot = screen->grabWindow(view.winId());
  }
  if (!shot.save(args.at(1), "PNG")) {
    std::fprintf(stderr, "morvil_screenshot: cannot write %s\n", qPrintable(args.at(1)));
    return 1;
  }
  return 0;
}
