#include "app/first_paint.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#if defined(__linux__)
#include <time.h>
#include <unistd.h>
#endif

namespace morvil::app {

namespace {

// Seconds since 1970 as bash writes them, with a point or the locale's comma.
std::optional<double> WallClockValue(const std::string& text) {
  std::string normal = text;
  for (char& c : normal) {
    if (c == ',') c = '.';
  }
  char* end = nullptr;
  const double value = std::strtod(normal.c_str(), &end);
  if (end == normal.c_str() || *end != '\0' || value < 1e9) return std::nullopt;
  return value;
}

double WallClockNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

#if defined(__linux__)
double BootClockNow() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::optional<double> KernelStartTime() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks and parentheses; the fields after the
  // last ')' start with the third, the state.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index == 22) return std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return std::nullopt;
}
#endif

}  // namespace

std::optional<double> MillisecondsSinceStart() {
  const char* value = std::getenv(kFirstPaintVariable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  if (const auto wall = WallClockValue(value)) return (WallClockNow() - *wall) * 1000.0;
#if defined(__linux__)
  if (const auto start = KernelStartTime()) return (BootClockNow() - *start) * 1000.0;
#endif
  return std::nullopt;
}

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
