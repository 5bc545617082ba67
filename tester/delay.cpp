// Delay: wait while the window keeps handling its events.
#include "tester/form1.h"

namespace morvil::tester {

void Form1::Delay(float seconds) {
  if (seconds == 0.0f) return;
  if (seconds < 0.01f) {
    services_.dialogs.MessageBox("延遲時間無法小於 0.01 秒", "參數錯誤");
    return;
  }
  // A monotonic clock: a wait across midnight still ends on time. Each pass
  // blocks for events up to the time left instead of spinning.
  const double requested = seconds;
  const double start = services_.loop.Now();
  double elapsed = 0;
  while (elapsed < requested) {
    elapsed = services_.loop.Now() - start;
    const double left = requested - elapsed;
    services_.loop.ProcessPendingEvents(left > 0 ? left : 0);
  }
}

}  // namespace morvil::tester
