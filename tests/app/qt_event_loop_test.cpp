// The Qt event loop keeps the three timer properties the test logic relies
// on, waits without spinning past its time, and nests waits; the message
// box never blocks a headless run; signals run the shut-down once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include "app/shutdown_signals.h"
#include "tester/qt/qt_dialogs.h"
#include "tester/qt/qt_event_loop.h"

namespace morvil {
namespace {

using namespace std::chrono_literals;

class QtLoopTest : public ::testing::Test {
 protected:
  void Wait(double seconds) {
    const double start = loop.Now();
    while (loop.Now() - start < seconds) loop.ProcessPendingEvents(seconds - (loop.Now() - start));
  }
  QtEventLoop loop;
};

TEST_F(QtLoopTest, StartingARunningTimerLeavesItsIntervalAlone) {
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
}

TEST_F(QtLoopTest, ATickIsNotReenteredWhileItsHandlerWaitsButOtherTimersTick) {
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

TEST_F(QtLoopTest, AWaitLastsItsTimeAndHandlesEventsMeanwhile) {
  bool handled = false;
  QTimer::singleShot(10, [&] { handled = true; });
  const double start = loop.Now();
  loop.ProcessPendingEvents(0.1);
  EXPECT_GE(loop.Now() - start, 0.1);
  EXPECT_TRUE(handled);

  // No time left: what is pending runs once, and the call comes back.
  bool posted = false;
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { posted = true; },
                            Qt::QueuedConnection);
  loop.ProcessPendingEvents(0);
  EXPECT_TRUE(posted);
}

TEST_F(QtLoopTest, AnOuterWaitGoesOnOnlyAfterTheInnerOneReturned) {
  double innerEnd = -1;
  const double start = loop.Now();
  QTimer::singleShot(20, [&] {
    Wait(0.2);
    innerEnd = loop.Now();
  });
  Wait(0.05);
  const double outerEnd = loop.Now();
  ASSERT_GE(innerEnd, 0);
  EXPECT_GE(innerEnd - start, 0.22);
  EXPECT_GE(outerEnd, innerEnd);
}

TEST_F(QtLoopTest, EndProgramEndsAtOnceWithTheStatusAndNoDestructorRuns) {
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

TEST(QtDialogsTest, WithoutAScreenTheMessageGoesToStandardErrorAndReturns) {
  if (!QtDialogs::Headless()) GTEST_SKIP() << "a real box would wait for OK";
  QtDialogs dialogs;
  ::testing::internal::CaptureStderr();
  dialogs.MessageBox("Error code is :5", "");
  dialogs.MessageBox("延遲時間無法小於 0.01 秒", "參數錯誤");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Morvil: Error code is :5\n參數錯誤: 延遲時間無法小於 0.01 秒\n");
}

TEST(ShutdownSignalsTest, TheFirstSignalRunsTheShutDownOnceAndASecondLetsItFinish) {
  int runs = 0;
  app::ShutdownSignals signals_([&] {
    ++runs;
    // A second signal while the shut-down is under way, with events handled:
    // its wake-up is read here and must not start the shut-down again.
    std::raise(SIGINT);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1) << "the shut-down ran again inside itself";
  });
  ASSERT_TRUE(signals_.Installed());
  std::raise(SIGTERM);
  for (int i = 0; i < 5 && runs == 0; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(runs, 1);
  std::raise(SIGTERM);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace morvil
