// The operator's hands on the simulated board, for the wiring finder: a
// drawer asked for is opened half a second later and pushed shut a second
// after that, as a person at the drawer would.
#pragma once

#include <memory>
#include <vector>

#include "ports/simulated_board.h"
#include "tester/event_loop.h"

namespace morvil::station {

class SimulatedHands {
 public:
  static constexpr double kReachSeconds = 0.5;
  static constexpr double kHoldOpenSeconds = 1.0;

  SimulatedHands(tester::EventLoop& loop, ports::SimulatedBoard& board) : loop_(loop), board_(board) {}

  void OpenAndClose(int drawer) {
    const ports::Drawer d = drawer == 0 ? ports::Drawer::Low : ports::Drawer::High;
    pending_.push_back(loop_.CallAfter(kReachSeconds, [this, d] { board_.SetDrawerOpen(d, true); }));
    pending_.push_back(loop_.CallAfter(kReachSeconds + kHoldOpenSeconds,
                                       [this, d] { board_.SetDrawerOpen(d, false); }));
  }
  void PushShut(int drawer) {
    const ports::Drawer d = drawer == 0 ? ports::Drawer::Low : ports::Drawer::High;
    pending_.push_back(loop_.CallAfter(kReachSeconds, [this, d] { board_.SetDrawerOpen(d, false); }));
  }

 private:
  tester::EventLoop& loop_;
  ports::SimulatedBoard& board_;
  std::vector<std::unique_ptr<tester::LoopOneShot>> pending_;
};

}  // namespace morvil::station
