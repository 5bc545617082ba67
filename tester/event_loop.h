// The event-loop seam: timers, processing pending events, a monotonic clock
// and ending the program. One implementation runs over Qt, one in virtual
// time for the tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace morvil::tester {

// A periodic timer whose ticks the loop delivers.
// - Start() on a running timer leaves its interval alone: the next tick is
//   still one interval after the start from the stopped state.
// - A tick is never delivered while the same timer's tick handler runs, not
//   even from a wait inside that handler; such ticks are skipped.
// - Ticks of other timers, clicks and closing are delivered inside waits.
class LoopTimer {
 public:
  virtual ~LoopTimer() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool IsRunning() const = 0;
  virtual std::chrono::milliseconds Interval() const = 0;
};

// A call due once; destroying the handle before it is due cancels it.
class LoopOneShot {
 public:
  virtual ~LoopOneShot() = default;
};

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  virtual std::unique_ptr<LoopTimer> CreateTimer(std::chrono::milliseconds interval,
                                                 std::function<void()> onTick) = 0;

  // Runs `fire` once, `seconds` from now, from whatever loop runs at that
  // moment: the top-level loop, a wait, or a modal message box's own loop.
  // No timer's handler being under way holds it back, so a deadline set
  // with it is kept however deeply the program is waiting.
  virtual std::unique_ptr<LoopOneShot> CallAfter(double seconds, std::function<void()> fire) = 0;

  // Seconds on a monotonic clock.
  virtual double Now() const = 0;

  // Handles every pending event, blocking for at most maxBlockSeconds while
  // nothing is pending. Returns once something was handled or the time is up.
  virtual void ProcessPendingEvents(double maxBlockSeconds) = 0;

  // Ends the program at once with the given exit status: no handler that is
  // on the stack resumes. Everything that must reach the disk has to be
  // there before this is called.
  [[noreturn]] virtual void EndProgram(int status) = 0;
};

}  // namespace morvil::tester
