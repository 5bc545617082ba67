// The real window on the simulated board, driven by the Qt loop: the
// tests' rig on the Qt loop, and a view of its window.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <QImage>
#include <QPixmap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/rig.h"
#include "tester/qt/form_view.h"
#include "tester/qt/qt_event_loop.h"

namespace morvil::testing {

// Device pixels of a rectangle given in the window's own pixels.
inline QRect DeviceRect(const QImage& image, const QRect& logical) {
  const qreal dpr = image.devicePixelRatio();
  return QRect(qRound(logical.x() * dpr), qRound(logical.y() * dpr),
               qRound(logical.width() * dpr), qRound(logical.height() * dpr));
}

// The share of a rectangle's pixels that match.
inline double Share(const QImage& image, const QRect& logical,
                    const std::function<bool(QColor)>& match) {
  const QRect r = DeviceRect(image, logical);
  long hits = 0, all = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      ++all;
      if (match(image.pixelColor(x, y))) ++hits;
    }
  return all ? static_cast<double>(hits) / static_cast<double>(all) : 0.0;
}
inline std::function<bool(QColor)> Exactly(int r, int g, int b) {
  return [=](QColor c) { return c.red() == r && c.green() == g && c.blue() == b; };
}

class WindowTest : public ::testing::Test {
 protected:
  // Makes the window on a rig of its own, on the Qt loop, without showing
  // it yet; whatever was made before goes.
  void Make(RigSetup setup = {}) {
    view_.reset();
    rig_.emplace(setup.On(loop_).ToStandardError());
    form_ = rig_->form.get();
    board_ = rig_->board.get();
  }

  // Runs start-up and shows the window (made plainly, if Make() did not
  // make it); returns once the window's activation (the first reading of
  // the ports) has run.
  void Open() {
    if (!rig_) Make();
    view_ = std::make_unique<tester::FormView>(*form_);
    form_->Form_Load();
    view_->show();
    // On a real X server a widget paints only once its window is exposed,
    // which may come after activation on a busy machine.
    ASSERT_TRUE(WaitUntil([this] {
      return view_->windowHandle() && view_->windowHandle()->isExposed();
    })) << "the window was never exposed";
    ASSERT_TRUE(WaitUntil([this] { return form_->Timer2.IsRunning(); }))
        << "the window was not activated";
  }
  void Open(RigSetup setup) {
    Make(std::move(setup));
    Open();
  }

  // Handles events until the condition holds, for at most two seconds.
  static bool WaitUntil(const std::function<bool()>& condition) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
      if (t.elapsed() > 2000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }

  // Real time passes with every event handled, as the running program does.
  void Wait(double seconds) {
    const double start = loop_.Now();
    while (loop_.Now() - start < seconds) loop_.ProcessPendingEvents(seconds - (loop_.Now() - start));
  }

  QWidget* W(const tester::Control& c) const { return view_->WidgetFor(c); }

  QImage Grab() const { return view_->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  tester::QtEventLoop loop_;
  std::optional<Rig> rig_;
  std::unique_ptr<tester::FormView> view_;  // before the rig's window goes
  // The rig's window and board.
  tester::Form1* form_ = nullptr;
  ports::SimulatedBoard* board_ = nullptr;
};

}  // namespace morvil::testing
