// Endurance: the automatic test run again and again without restarting the
// program, each cycle from the state the window has right after its
// activation, with the solenoids' duty limit kept between pulses. A driver
// around the window model: the handlers run as ever; the automatic finish
// of a cycle that is not the last is taken back into the loop instead of
// ending the program, and the window is restarted through its one entry
// point for that.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "station/duty_limit.h"
#include "station/run_observer.h"
#include "station/run_record.h"
#include "tester/event_loop.h"
#include "tester/form1.h"

namespace morvil::station {

// The longest a cycle may take by default before it counts as failed.
inline constexpr double kDefaultCycleLimitSeconds = 20;

// Unwinds the handlers of a cycle that has ended, up to the loop's call of
// the outermost one; only the endurance run's own wrappers catch it.
struct CycleEnded {};

class Endurance {
 public:
  // `progress`: where each cycle's outcome is written as it ends (standard
  // output); none for nothing.
  Endurance(tester::EventLoop& loop, RunObserver& observer, int cycles, double cycleLimitSeconds,
            std::FILE* progress);

  // What the form writes its ports through: the duty limit in front of the
  // observer's ports.
  ports::PortIo& Ports() { return duty_; }

  // The first cycle starts now. `endRun` ends the whole run by the ordinary
  // shut-down.
  void Start(tester::Form1& form, std::function<void()> endRun);

  // Every timer tick and one-shot of the form runs inside this, so that the
  // end of a cycle can unwind to it.
  std::function<void()> Guard(std::function<void()> call);

  // The form asks to end the program. True when this is the automatic
  // finish of a cycle with more to come (or the late finish of a cycle
  // already ended): the caller then throws CycleEnded.
  bool TakeBackEnd(bool shutDownUnderWay);

  // The run ends now: a cycle under way is closed, as passed when it ended
  // in the automatic finish.
  void RunEnding();

  // A cycle has ended and the next one has not started yet.
  bool BetweenCycles() const { return restartPending_; }

  EnduranceRecord Record() const;
  bool AllPassed() const;

 private:
  void CloseCycle(CycleOutcome outcome);
  void CycleLimitReached();
  void ScheduleRestart();
  void Restart();
  void BeginCycle();
  bool WaitUntil(double due);
  void Progress(const CycleRecord& cycle);

  tester::EventLoop& loop_;
  RunObserver& observer_;
  DutyLimitedPorts duty_;
  int cycles_;
  double cycleLimit_;
  std::FILE* progress_;
  tester::Form1* form_ = nullptr;
  std::function<void()> endRun_;
  std::vector<CycleRecord> done_;
  double cycleStartMs_ = 0;
  bool cycleOpen_ = false;
  bool restartPending_ = false;
  int depth_ = 0;  // guarded handlers under way
  std::unique_ptr<tester::LoopOneShot> cycleLimitShot_;
  std::unique_ptr<tester::LoopOneShot> restartShot_;
};

}  // namespace morvil::station
