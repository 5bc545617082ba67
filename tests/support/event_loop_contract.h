// What every event loop promises (tester/event_loop.h), written once and run
// against each loop: the virtual one in the tester's tests, the Qt one in the
// window's, the Win32 one under Wine. A loop's test program describes its
// loop in a small type and instantiates the suite with it:
//
//   struct QtLoopUnderTest {
//     // Times are exact (virtual time): every check is to the microsecond.
//     static constexpr bool kExactClock = false;
//     // How much later than due a real loop may deliver, on a busy machine.
//     static constexpr double kLate = 0.3;
//     // A wait goes on for its whole time, also after it handled something.
//     static constexpr bool kWaitsWholeTime = true;
//     // EndProgram ends the process: no destructor on the stack runs.
//     static constexpr bool kEndsTheProcess = true;
//     EventLoop& Loop();
//     void Prepare();              // before each test; a fatal failure skips it
//     void LetPostedCallsArrive(); // a call due now is queued once this returns
//     // `program` runs as the top level; it must end with `status`, having
//     // written what `err` matches to standard error.
//     void ExpectEnds(int status, const std::function<void()>& program,
//                     const ::testing::Matcher<const std::string&>& err);
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Qt, EventLoopContract, QtLoopUnderTest);
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tester/event_loop.h"

namespace morvil::testing {

template <class Under>
class EventLoopContract : public ::testing::Test {
 protected:
  void SetUp() override { under_.Prepare(); }

  // The window's way of waiting: every event handled meanwhile, and the time
  // measured on the loop's own clock.
  void Wait(double seconds) {
    const double start = loop.Now();
    while (loop.Now() - start < seconds) loop.ProcessPendingEvents(seconds - (loop.Now() - start));
  }

  // A moment on the loop's clock: exact in virtual time; otherwise never
  // early (a millisecond of rounding aside) and at most kLate late.
  void ExpectAt(double actual, double expected, const std::string& what) {
    if (Under::kExactClock) {
      EXPECT_NEAR(actual, expected, 1e-6) << what;
    } else {
      EXPECT_GE(actual, expected - 0.002) << what << " came early";
      EXPECT_LE(actual, expected + Under::kLate) << what << " came late";
    }
  }

  Under under_;
  tester::EventLoop& loop = under_.Loop();
};

TYPED_TEST_SUITE_P(EventLoopContract);

using namespace std::chrono_literals;

TYPED_TEST_P(EventLoopContract, StartingARunningTimerLeavesItsIntervalAlone) {
  tester::EventLoop& loop = this->loop;
  std::vector<double> ticks;
  auto timer = loop.CreateTimer(200ms, [&] { ticks.push_back(loop.Now()); });
  const double started = loop.Now();
  timer->Start();
  // Started again every 50 ms: a restart would push the tick out for ever.
  for (int i = 0; i < 9; ++i) {
    this->Wait(0.05);
    timer->Start();
  }
  ASSERT_GE(ticks.size(), 1u) << "the restarts put the tick off";
  this->ExpectAt(ticks[0], started + 0.2, "the first tick");
  EXPECT_TRUE(timer->IsRunning());
  EXPECT_EQ(timer->Interval(), 200ms);
  timer->Stop();
  EXPECT_FALSE(timer->IsRunning());
  const std::size_t stoppedAt = ticks.size();
  this->Wait(0.3);
  EXPECT_EQ(ticks.size(), stoppedAt) << "a stopped timer ticked";

  // A start from stopped is a fresh interval, not the old rhythm resumed.
  const double restarted = loop.Now();
  timer->Start();
  this->Wait(0.2 + TypeParam::kLate);
  timer->Stop();
  ASSERT_GT(ticks.size(), stoppedAt) << "the restarted timer never ticked";
  this->ExpectAt(ticks[stoppedAt], restarted + 0.2, "the first tick after the restart");
  if (TypeParam::kExactClock) {
    EXPECT_EQ(ticks.size(), 3u);  // 0.2 and 0.4 during the restarts, 0.95 after
  }
}

// The handler waits longer than its own interval: the ticks meanwhile are
// skipped, not delivered inside the wait nor piled up after it.
TYPED_TEST_P(EventLoopContract, ATickIsNotReenteredWhileItsHandlerWaitsButOtherTimersTick) {
  tester::EventLoop& loop = this->loop;
  int depth = 0, deepest = 0, slowTicks = 0, otherTicks = 0;
  std::unique_ptr<tester::LoopTimer> slow;
  slow = loop.CreateTimer(20ms, [&] {
    ++slowTicks;
    deepest = std::max(deepest, ++depth);
    this->Wait(0.15);  // several of its own intervals
    --depth;
    slow->Stop();
  });
  auto other = loop.CreateTimer(20ms, [&] { ++otherTicks; });
  slow->Start();
  other->Start();
  this->Wait(0.3);
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(slowTicks, 1);
  EXPECT_GE(otherTicks, 3);
  if (TypeParam::kExactClock) {
    EXPECT_EQ(otherTicks, 15);  // every 20 ms up to 0.3 s
  }
}

// A slow timer whose handler waits half a second, a fast one, and an event
// from outside (a click): inside the slow handler's wait the fast ticks and
// the click are delivered, the slow timer's own ticks are not, and its
// rhythm goes on after the wait.
TYPED_TEST_P(EventLoopContract, InsideAHandlersWaitOthersRunAndItsOwnTicksAreSkipped) {
  tester::EventLoop& loop = this->loop;
  struct Entry {
    std::string what;
    double at;
    int depth;  // how many slow handlers were waiting
  };
  std::vector<Entry> log;
  int depth = 0;
  std::unique_ptr<tester::LoopOneShot> click;
  const double start = loop.Now();
  const auto note = [&](const char* what) { log.push_back({what, loop.Now() - start, depth}); };
  auto slow = loop.CreateTimer(100ms, [&] {
    note("slow");
    if (!click) click = loop.CallAfter(0.25, [&] { note("click"); });
    ++depth;
    this->Wait(0.5);
    --depth;
  });
  auto fast = loop.CreateTimer(200ms, [&] { note("fast"); });
  auto stop = loop.CallAfter(0.75, [&] {
    slow->Stop();
    fast->Stop();
  });
  slow->Start();
  fast->Start();
  this->Wait(1.0);

  int fastInside = 0, clicksInside = 0;
  for (const Entry& e : log) {
    EXPECT_FALSE(e.what == "slow" && e.depth > 0) << "a slow tick inside its own wait at " << e.at;
    if (e.what == "fast" && e.depth > 0) ++fastInside;
    if (e.what == "click" && e.depth > 0) ++clicksInside;
  }
  EXPECT_GE(fastInside, 1);
  EXPECT_EQ(clicksInside, 1);
  if (TypeParam::kExactClock) {
    // slow ticks at 0.1 and waits to 0.6; its 0.2..0.6 ticks are skipped,
    // the fast timer and the click run inside the wait; slow ticks again
    // at 0.7.
    std::vector<std::string> timeline;
    for (const Entry& e : log) timeline.push_back(e.what + " " + std::to_string(std::lround(e.at * 1000)));
    EXPECT_EQ(timeline, (std::vector<std::string>{"slow 100", "fast 200", "click 350", "fast 400",
                                                  "fast 600", "slow 700"}));
  }
}

// A wait started inside another lasts its own time, and the outer one goes
// on only once the inner one has returned, however the two times compare.
TYPED_TEST_P(EventLoopContract, NestedWaitsEachLastTheirOwnTime) {
  struct Case {
    double outer, innerAt, inner;
  };
  for (const Case& c : {Case{0.5, 0.2, 0.05}, Case{0.3, 0.02, 0.5}}) {
    SCOPED_TRACE("outer " + std::to_string(c.outer) + ", inner " + std::to_string(c.inner));
    tester::EventLoop& loop = this->loop;
    double innerStart = -1, innerEnd = -1;
    auto inner = loop.CallAfter(c.innerAt, [&] {
      innerStart = loop.Now();
      this->Wait(c.inner);
      innerEnd = loop.Now();
    });
    const double outerStart = loop.Now();
    this->Wait(c.outer);
    const double outerEnd = loop.Now();
    ASSERT_GE(innerEnd, 0) << "the inner wait never started inside the outer one";
    this->ExpectAt(innerStart, outerStart + c.innerAt, "the inner wait's start");
    EXPECT_GE(innerEnd - innerStart, c.inner);
    EXPECT_GE(outerEnd, innerEnd);
    EXPECT_GE(outerEnd - outerStart, c.outer);
    if (TypeParam::kExactClock) {
      EXPECT_NEAR(innerEnd - innerStart, c.inner, 1e-6);
      EXPECT_NEAR(outerEnd - outerStart, std::max(c.outer, c.innerAt + c.inner), 1e-6);
    }
  }
}

TYPED_TEST_P(EventLoopContract, AWaitHandlesWhatFallsDueAndNoTimeLeftHandlesWhatIsPending) {
  tester::EventLoop& loop = this->loop;
  bool handled = false;
  auto soon = loop.CallAfter(0.01, [&] { handled = true; });
  const double start = loop.Now();
  loop.ProcessPendingEvents(0.1);
  EXPECT_TRUE(handled);
  if (TypeParam::kWaitsWholeTime) {
    EXPECT_GE(loop.Now() - start, 0.1);
  } else {
    this->ExpectAt(loop.Now() - start, 0.01, "the return after the call");
  }

  // No time left: what is pending runs once, and the call comes back.
  bool posted = false;
  auto now = loop.CallAfter(0, [&] { posted = true; });
  this->under_.LetPostedCallsArrive();
  loop.ProcessPendingEvents(0);
  EXPECT_TRUE(posted);
}

TYPED_TEST_P(EventLoopContract, AOneShotFiresOnceUnlessItsHandleIsGone) {
  tester::EventLoop& loop = this->loop;
  int fired = 0, cancelled = 0, selfDestroyed = 0;
  double firedAt = -1;
  const double start = loop.Now();
  auto once = loop.CallAfter(0.05, [&] {
    ++fired;
    firedAt = loop.Now();
  });
  auto never = loop.CallAfter(0.05, [&] { ++cancelled; });
  never.reset();
  std::unique_ptr<tester::LoopOneShot> itself;
  itself = loop.CallAfter(0.02, [&] {
    ++selfDestroyed;
    itself.reset();  // the handle goes inside its own call
  });
  this->Wait(0.3);
  EXPECT_EQ(fired, 1);
  this->ExpectAt(firedAt, start + 0.05, "the one-shot");
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(selfDestroyed, 1);
  EXPECT_EQ(itself, nullptr);
}

// The drawer-output watchdog stands on this: a one-shot armed inside a timer
// handler fires at its time inside that handler's wait, and one whose handle
// is dropped before it is due never fires.
TYPED_TEST_P(EventLoopContract, AOneShotIsNotHeldBackByATimerHandlerThatWaits) {
  tester::EventLoop& loop = this->loop;
  double armed = -1, firedAt = -1;
  bool firedInsideTheWait = false, waiting = false;
  int droppedFired = 0;
  std::unique_ptr<tester::LoopOneShot> deadline, dropped, dropper;
  std::unique_ptr<tester::LoopTimer> timer;
  timer = loop.CreateTimer(100ms, [&] {
    timer->Stop();
    armed = loop.Now();
    deadline = loop.CallAfter(0.1, [&] {
      firedAt = loop.Now();
      firedInsideTheWait = waiting;
    });
    dropped = loop.CallAfter(0.3, [&] { ++droppedFired; });
    dropper = loop.CallAfter(0.15, [&] { dropped.reset(); });
    waiting = true;
    this->Wait(0.5);  // the tick's own wait, as the pulse's
    waiting = false;
  });
  timer->Start();
  this->Wait(0.8);
  ASSERT_GE(armed, 0) << "the timer never ticked";
  ASSERT_GE(firedAt, 0) << "the one-shot never fired";
  EXPECT_TRUE(firedInsideTheWait) << "the one-shot waited for the handler";
  this->ExpectAt(firedAt, armed + 0.1, "the one-shot");
  EXPECT_EQ(droppedFired, 0);
}

// Ending from deep inside (a one-shot inside a timer handler's wait): the
// status is the program's, and neither the handler nor the top level
// resumes. A loop that ends the process runs no destructor either.
TYPED_TEST_P(EventLoopContract, EndProgramEndsAtOnceWithTheStatusAndNoHandlerResumes) {
  tester::EventLoop& loop = this->loop;
  using ::testing::AllOf;
  using ::testing::HasSubstr;
  using ::testing::Not;
  const ::testing::Matcher<const std::string&> resumedNothing =
      AllOf(HasSubstr("before the end\n"), Not(HasSubstr("resumed")));
  const ::testing::Matcher<const std::string&> err =
      TypeParam::kEndsTheProcess ? AllOf(resumedNothing, Not(HasSubstr("destructor ran")))
                                 : resumedNothing;
  this->under_.ExpectEnds(
      7,
      [&] {
        struct Noisy {
          ~Noisy() { std::fputs("destructor ran\n", stderr); }
        } noisy;
        std::unique_ptr<tester::LoopOneShot> end;
        auto timer = loop.CreateTimer(10ms, [&] {
          end = loop.CallAfter(0.05, [&] {
            std::fputs("before the end\n", stderr);
            loop.EndProgram(7);
          });
          this->Wait(1.0);
          std::fputs("the handler resumed\n", stderr);
        });
        timer->Start();
        this->Wait(2.0);
        std::fputs("the top level resumed\n", stderr);
      },
      err);
}

REGISTER_TYPED_TEST_SUITE_P(EventLoopContract, StartingARunningTimerLeavesItsIntervalAlone,
                            ATickIsNotReenteredWhileItsHandlerWaitsButOtherTimersTick,
                            InsideAHandlersWaitOthersRunAndItsOwnTicksAreSkipped,
                            NestedWaitsEachLastTheirOwnTime,
                            AWaitHandlesWhatFallsDueAndNoTimeLeftHandlesWhatIsPending,
                            AOneShotFiresOnceUnlessItsHandleIsGone,
                            AOneShotIsNotHeldBackByATimerHandlerThatWaits,
                            EndProgramEndsAtOnceWithTheStatusAndNoHandlerResumes);

}  // namespace morvil::testing
