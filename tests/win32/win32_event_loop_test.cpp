// The Win32 event loop keeps the three timer properties the test logic
// relies on, waits without spinning past its time, nests waits, and runs a
// one-shot on time wherever it is due, also inside a message box's own loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tester/win32/win32_api.h"

#include <cstdio>
#include <cstdlib>

#include "tester/win32/win32_dialogs.h"
#include "tester/win32/win32_event_loop.h"

namespace morvil {
namespace {

using namespace std::chrono_literals;

class Win32LoopTest : public ::testing::Test {
 protected:
  // The thread pool starts its threads on first use, which under Wine on a
  // busy machine can take long: the timings below start once it runs.
  // Once in a while, on a loaded machine, Wine's pool loses the very first
  // timer while it starts: a fresh one is armed every 10 s.
  void SetUp() override {
    bool ran = false;
    for (int attempt = 0; attempt < 3 && !ran; ++attempt) {
      auto warm = loop.CallAfter(0, [&] { ran = true; });
      const double start = loop.Now();
      while (!ran && loop.Now() - start < 10) loop.ProcessPendingEvents(0.05);
    }
    ASSERT_TRUE(ran) << "the thread pool never ran a timer";
  }
  void Wait(double seconds) {
    const double start = loop.Now();
    while (loop.Now() - start < seconds) loop.ProcessPendingEvents(seconds - (loop.Now() - start));
  }
  Win32EventLoop loop;
};

TEST_F(Win32LoopTest, StartingARunningTimerLeavesItsIntervalAlone) {
  int ticks = 0;
  auto timer = loop.CreateTimer(200ms, [&] { ++ticks; });
  timer->Start();
  // Started again every 50 ms: a restart would push the tick out for ever.
  for (int i = 0; i < 9; ++i) {
    Wait(0.05);
    timer->Start();
  }
  EXPECT_GE(ticks, 1);
  EXPECT_TRUE(timer->IsRunning());
  EXPECT_EQ(timer->Interval(), 200ms);
  timer->Stop();
  EXPECT_FALSE(timer->IsRunning());
  const int stoppedAt = ticks;
  Wait(0.3);
  EXPECT_EQ(ticks, stoppedAt) << "a stopped timer ticked";
}

TEST_F(Win32LoopTest, ATickIsNotReenteredWhileItsHandlerWaitsButOtherTimersTick) {
  int depth = 0, deepest = 0, slowTicks = 0, otherTicks = 0;
  std::unique_ptr<LoopTimer> slow;
  slow = loop.CreateTimer(20ms, [&] {
    ++slowTicks;
    deepest = std::max(deepest, ++depth);
    Wait(0.15);  // several of its own intervals
    --depth;
    slow->Stop();
  });
  auto other = loop.CreateTimer(20ms, [&] { ++otherTicks; });
  slow->Start();
  other->Start();
  Wait(0.3);
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(slowTicks, 1);
  EXPECT_GE(otherTicks, 3);
}

TEST_F(Win32LoopTest, AWaitLastsItsTimeAndHandlesEventsMeanwhile) {
  bool handled = false;
  auto soon = loop.CallAfter(0.01, [&] { handled = true; });
  const double start = loop.Now();
  loop.ProcessPendingEvents(0.1);
  EXPECT_GE(loop.Now() - start, 0.1);
  EXPECT_TRUE(handled);

  // No time left: what is pending runs once, and the call comes back.
  bool posted = false;
  auto now = loop.CallAfter(0, [&] { posted = true; });
  Sleep(100);  // the thread pool has posted it by now
  loop.ProcessPendingEvents(0);
  EXPECT_TRUE(posted);
}

TEST_F(Win32LoopTest, AnOuterWaitGoesOnOnlyAfterTheInnerOneReturned) {
  double innerEnd = -1;
  const double start = loop.Now();
  auto inner = loop.CallAfter(0.02, [&] {
    Wait(0.5);
    innerEnd = loop.Now();
  });
  Wait(0.3);
  const double outerEnd = loop.Now();
  ASSERT_GE(innerEnd, 0) << "the inner wait never started inside the outer one";
  EXPECT_GE(innerEnd - start, 0.52);
  EXPECT_GE(outerEnd, innerEnd);
}

TEST_F(Win32LoopTest, AOneShotFiresOnceUnlessItsHandleIsGone) {
  int fired = 0, cancelled = 0, selfDestroyed = 0;
  auto once = loop.CallAfter(0.05, [&] { ++fired; });
  auto never = loop.CallAfter(0.05, [&] { ++cancelled; });
  never.reset();
  std::unique_ptr<LoopOneShot> itself;
  itself = loop.CallAfter(0.02, [&] {
    ++selfDestroyed;
    itself.reset();  // the handle goes inside its own call
  });
  Wait(0.3);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(selfDestroyed, 1);
  EXPECT_EQ(itself, nullptr);
}

TEST_F(Win32LoopTest, AOneShotIsNotHeldBackByATimerHandlerThatWaits) {
  double firedAt = -1;
  std::unique_ptr<LoopOneShot> deadline;
  std::unique_ptr<LoopTimer> timer;
  timer = loop.CreateTimer(10ms, [&] {
    timer->Stop();
    deadline = loop.CallAfter(0.1, [&] { firedAt = loop.Now(); });
    const double armed = loop.Now();
    Wait(0.5);
    ASSERT_GE(firedAt, armed + 0.1);
    EXPECT_LT(firedAt, armed + 0.4) << "the one-shot waited for the handler";
  });
  timer->Start();
  Wait(0.8);
  EXPECT_GE(firedAt, 0);
}

// Closes the message box this thread shows, as a click on OK would.
void CloseMessageBox() {
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM) -> BOOL {
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (std::wstring_view(name) == L"#32770") PostMessageW(window, WM_COMMAND, IDOK, 0);
        return TRUE;
      },
      0);
}

TEST_F(Win32LoopTest, AOneShotFiresOnTimeWhileAMessageBoxIsOpen) {
  // Wine without an X display shows no box and returns at once.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (wine && std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "no screen to show a message box on";
  }
  Win32Dialogs dialogs;
  double firedAt = -1;
  auto backstop = loop.CallAfter(20, [] { CloseMessageBox(); });
  const double opened = loop.Now();
  auto due = loop.CallAfter(0.3, [&] {
    firedAt = loop.Now();
    CloseMessageBox();
  });
  dialogs.MessageBox("The one-shot closes this box.", "");
  ASSERT_GE(firedAt, 0) << "the one-shot did not run inside the box";
  EXPECT_GE(firedAt - opened, 0.3);
  EXPECT_LT(firedAt - opened, 1.5) << "the one-shot came late inside the box";
}

TEST_F(Win32LoopTest, EndProgramEndsAtOnceWithTheStatusAndNoDestructorRuns) {
  EXPECT_EXIT(
      {
        struct Noisy {
          ~Noisy() { std::fputs("destructor ran\n", stderr); }
        } noisy;
        std::fputs("before the end\n", stderr);
        loop.EndProgram(7);
      },
      ::testing::ExitedWithCode(7),
      ::testing::AllOf(::testing::HasSubstr("before the end\n"),
                       ::testing::Not(::testing::HasSubstr("destructor ran"))));
}

}  // namespace
}  // namespace morvil
