// MORVIL_REPORT_FIRST_PAINT: how long after the process started its window
// was first painted, on standard error, for the start-up benchmark.
//
// The variable's value says where the count starts: a wall-clock time in
// seconds since 1970 (what bash's $EPOCHREALTIME gives just before the
// program is started), or anything else, e.g. 1, for the kernel's start time
// of the process, which comes in steps of 10 ms.
#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <string>

#include "app/startup.h"

class QWidget;

namespace morvil::app {

// Watches `window` (a top-level widget, not yet shown) and, once its first
// frame has been painted, writes "<who>: first paint <ms> ms after process
// start" when the variable is set, and runs `then` if there is one.
class FirstPaintReport : public QObject {
 public:
  FirstPaintReport(QWidget& window, std::string who, std::function<void()> then = {});

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string who_;
  std::function<void()> then_;
  bool done_ = false;
};

}  // namespace morvil::app
