// Writes a picture of the window after its first poll on the simulated
// board: both drawers connected and closed, the bar on the L row. With
// --low-passed, after the low drawer's cycle instead: OPEN pressed at once,
// the drawer opened and closed, its row green and the bar on the H row.
//   morvil_screenshot OUT.png [--low-passed] [--screen] [--compare REFERENCE.png]
// The picture is the window's own rendering (QWidget::grab); with --screen
// it is read back from the screen instead, which shows what the window
// system really received (xcb only). With --compare it also checks that the
// picture still looks like REFERENCE (the README's), so the README cannot
// quietly fall behind the window.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

#include "support/rig.h"
#include "tester/qt/form_view.h"
#include "tester/qt/qt_dialogs.h"
#include "tester/qt/qt_event_loop.h"

namespace {

// Same size, and nearly every pixel within a small step of the reference:
// tolerant of a changed antialiasing shade, not of a moved or recoloured
// control.
bool SameLook(const QImage& shotImage, const QString& referencePath) {
  const QImage shot = shotImage.convertToFormat(QImage::Format_RGB32);
  const QImage ref = QImage(referencePath).convertToFormat(QImage::Format_RGB32);
  if (ref.isNull()) {
    std::fprintf(stderr, "morvil_screenshot: cannot read %s\n", qPrintable(referencePath));
    return false;
  }
  if (ref.size() != shot.size()) {
    std::fprintf(stderr, "morvil_screenshot: the window is %dx%d, %s is %dx%d\n", shot.width(),
                 shot.height(), qPrintable(referencePath), ref.width(), ref.height());
    return false;
  }
  long differing = 0;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      const QRgb a = shot.pixel(x, y), b = ref.pixel(x, y);
      if (std::abs(qRed(a) - qRed(b)) > 24 || std::abs(qGreen(a) - qGreen(b)) > 24 ||
          std::abs(qBlue(a) - qBlue(b)) > 24) {
        ++differing;
      }
    }
  }
  const double share = static_cast<double>(differing) / (shot.width() * shot.height());
  if (share > 0.02) {
    std::fprintf(stderr,
                 "morvil_screenshot: the window no longer looks like %s (%.1f%% of the pixels "
                 "differ); if the change is meant, refresh it with\n"
                 "  QT_QPA_PLATFORM=offscreen morvil_screenshot docs/screenshot.png\n",
                 qPrintable(referencePath), share * 100);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: morvil_screenshot OUT.png [--screen] [--compare REFERENCE.png]\n");
    return 2;
  }
  const bool fromScreen = args.contains(QStringLiteral("--screen"));
  const bool lowPassed = args.contains(QStringLiteral("--low-passed"));
  const qsizetype compareAt = args.indexOf(QStringLiteral("--compare"));
  const QString reference = compareAt > 0 && compareAt + 1 < args.size() ? args.at(compareAt + 1)
                                                                        : QString();

  // An empty program folder: the default settings, whatever lies around.
  // Real boxes, should one come.
  morvil::tester::QtEventLoop loop;
  morvil::tester::QtDialogs dialogs;
  morvil::testing::Rig rig(morvil::testing::RigSetup().On(loop).MessageBoxes(dialogs).ToStandardError());
  morvil::tester::Form1& form = *rig.form;
  morvil::ports::SimulatedBoard& board = *rig.board;
  morvil::tester::FormView view(form);
  form.Form_Load();
  view.show();

  // Activation, then the first 200 ms poll selects the low drawer.
  const double start = loop.Now();
  while (loop.Now() - start < 0.3) loop.ProcessPendingEvents(0.3 - (loop.Now() - start));
  if (form.SelectedDrawer != 1 || !form.Shape1.Visible()) {
    std::fprintf(stderr, "morvil_screenshot: the first poll did not select the low drawer\n");
    return 1;
  }
  if (lowPassed) {
    // Pressed before Timer1's first tick, so no drawer switch is armed.
    board.SetCloseAfter(0.6);
    form.Command1.Click();
    const double pressed = loop.Now();
    // The row turns green at the poll after the one that saw it close.
    while (!(form.LowPassed && form.SelectedDrawer == 2 && form.Shape1.Geom().top == 800 &&
             form.Label1[2].BackColor()) &&
           loop.Now() - pressed < 5) {
      loop.ProcessPendingEvents(0.05);
    }
    if (!form.LowPassed || form.SelectedDrawer != 2) {
      std::fprintf(stderr, "morvil_screenshot: the low drawer did not pass\n");
      return 1;
    }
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
  if (!reference.isEmpty()) return SameLook(shot.toImage(), reference) ? 0 : 1;
  return 0;
}
