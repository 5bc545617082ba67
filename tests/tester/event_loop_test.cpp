// The three timer properties the test logic stands on, and nested waits,
// in virtual time.
#include <gtest/gtest.h>

#include "support/rig.h"

namespace morvil::testing {
namespace {

using namespace std::chrono_literals;

TEST(VirtualLoop, StartingARunningTimerKeepsItsTick) {
  VirtualLoop loop;
  std::vector<double> ticks;
  auto timer = loop.CreateTimer(400ms, [&] { ticks.push_back(loop.Now()); });
  loop.At(0.0, [&] { timer->Start(); });
  loop.At(0.3, [&] { timer->Start(); });  // must not put the 0.4 tick off
  loop.At(0.45, [&] { timer->Stop(); });
  loop.At(0.5, [&] { timer->Start(); });  // a start from stopped restarts it
  loop.At(1.0, [&] { timer->Stop(); });
  loop.RunUntil(2.0);
  EXPECT_EQ(ticks, (std::vector<double>{0.4, 0.9}));
}

TEST(VirtualLoop, TickIsNotReenteredInsideItsOwnWaitButOthersRun) {
  Rig rig;
  std::vector<std::string> log;
  int depth = 0;
  auto slow = rig.loop.CreateTimer(100ms, [&] {
    log.push_back("slow " + std::to_string(std::lround(rig.loop.Now() * 1000)));
    ++depth;
    EXPECT_EQ(depth, 1) << "a tick was delivered inside its own handler";
    rig.form->Delay(0.5f);
    --depth;
  });
  auto fast = rig.loop.CreateTimer(200ms, [&] {
    log.push_back("fast " + std::to_string(std::lround(rig.loop.Now() * 1000)));
  });
  rig.loop.At(0.0, [&] {
    slow->Start();
    fast->Start();
  });
  rig.loop.At(0.35, [&] { log.push_back("click 350"); });
  rig.loop.At(0.75, [&] {
    slow->Stop();
    fast->Stop();
  });
  rig.loop.RunUntil(1.0);
  // slow ticks at 0.1 and waits to 0.6; its 0.2..0.6 ticks are skipped, the
  // fast timer and the click run inside the wait; slow ticks again at 0.7.
  EXPECT_EQ(log, (std::vector<std::string>{"slow 100", "fast 200", "click 350", "fast 400",
                                           "fast 600", "slow 700"}));
}

TEST(VirtualLoop, NestedWaitsEachLastTheirOwnTime) {
  Rig rig;
  double outerStart = -1, outerEnd = -1, innerStart = -1, innerEnd = -1;
  auto inner = rig.loop.CreateTimer(200ms, [&] {
    innerStart = rig.loop.Now();
    rig.form->Delay(0.05f);
    innerEnd = rig.loop.Now();
  });
  rig.loop.At(0.1, [&] {
    inner->Start();  // first tick at 0.3, inside the outer wait
    outerStart = rig.loop.Now();
    rig.form->Delay(0.5f);
    outerEnd = rig.loop.Now();
    inner->Stop();
  });
  rig.loop.RunUntil(1.0);
  EXPECT_GE(innerEnd - innerStart, 0.05f);
  EXPECT_LT(innerEnd - innerStart, 0.06);
  EXPECT_GE(outerEnd - outerStart, 0.5);
  EXPECT_LT(outerEnd - outerStart, 0.51);
}

TEST(VirtualLoop, EndingTheProgramResumesNoHandler) {
  VirtualLoop loop;
  bool resumed = false;
  loop.At(0.1, [&] {
    loop.At(0.2, [&] { loop.EndProgram(7); });
    while (loop.Now() < 1.0) loop.ProcessPendingEvents(1.0 - loop.Now());
    resumed = true;
  });
  EXPECT_EQ(loop.RunUntil(5.0), 7);
  EXPECT_FALSE(resumed);
  EXPECT_DOUBLE_EQ(loop.Now(), 0.2);
}

}  // namespace
}  // namespace morvil::testing

namespace morvil::testing {
namespace {

// The drawer-output watchdog stands on this: a one-shot fires at its time
// even inside a timer handler's wait, and a dropped handle never fires.
TEST(VirtualLoop, OneShotFiresInsideAnyWaitAndNotOnceCancelled) {
  Rig rig;
  std::vector<long> fired;
  std::unique_ptr<LoopOneShot> kept, dropped;
  auto slow = rig.loop.CreateTimer(std::chrono::milliseconds(100), [&] {
    kept = rig.loop.CallAfter(0.25, [&] { fired.push_back(std::lround(rig.loop.Now() * 1000)); });
    dropped = rig.loop.CallAfter(0.3, [&] { fired.push_back(-1); });
    rig.form->Delay(0.5f);  // the tick's own wait, as the pulse's
  });
  rig.loop.At(0.0, [&] { slow->Start(); });
  rig.loop.At(0.2, [&] { dropped.reset(); });
  rig.loop.At(0.55, [&] { slow->Stop(); });
  rig.loop.RunUntil(1.0);
  EXPECT_EQ(fired, (std::vector<long>{350}));
}

}  // namespace
}  // namespace morvil::testing
