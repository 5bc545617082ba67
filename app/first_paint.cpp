#include "app/first_paint.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace morvil::app {

FirstPaintReport::FirstPaintReport(QWidget& window, std::string who, std::function<void()> then)
    : who_(std::move(who)), then_(std::move(then)) {
  if (std::getenv(kFirstPaintVariable) == nullptr && !then_) return;
  // The native window carries the expose that paints the first frame.
  window.winId();
  if (QWindow* native = window.windowHandle()) native->installEventFilter(this);
}

bool FirstPaintReport::eventFilter(QObject* watched, QEvent* event) {
  if (done_ || event->type() != QEvent::Expose) return false;
  // The window paints every widget and flushes them while it handles the
  // expose: handle it here first, then the frame is on the screen.
  watched->event(event);
  auto* window = static_cast<QWindow*>(watched);
  if (!window->isExposed()) return true;
  done_ = true;
  if (const auto ms = MillisecondsSinceStart()) {
    std::fprintf(stderr, "%s: first paint %.1f ms after process start\n", who_.c_str(), *ms);
    std::fflush(stderr);
  }
  window->removeEventFilter(this);
  if (then_) then_();
  return true;
}

}  // namespace morvil::app
