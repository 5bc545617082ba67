/*
 * Checks Delay on a virtual clock: zero returns at once, other values below 0.01 bring up one
 * message box without waiting, and longer ones run the event loop until their time is over. A
 * fresh Rig for each value starts the clock at zero and the list of boxes empty.
 */
#include <gtest/gtest.h>

#include "support/rig.h"

namespace morvil::testing {
namespace {

TEST(Delay, ZeroReturnsAtOnceWithoutProcessingEvents) {
  Rig rig;
  const long passes = rig.loop.Passes();
  rig.form->Delay(0);
  EXPECT_EQ(rig.loop.Passes(), passes);
  EXPECT_EQ(rig.loop.Now(), 0.0);
  EXPECT_TRUE(rig.dialogs.boxes.empty());
}

TEST(Delay, TooShortShowsTheParameterErrorAndDoesNotWait) {
  for (float seconds : {0.005f, -1.0f, 0.0099f}) {
    Rig rig;
    rig.form->Delay(seconds);
    ASSERT_EQ(rig.dialogs.boxes.size(), 1u) << seconds;
    EXPECT_EQ(rig.dialogs.boxes[0].prompt, "延遲時間無法小於 0.01 秒");
    EXPECT_EQ(rig.dialogs.boxes[0].title, "參數錯誤");
    EXPECT_EQ(rig.loop.Now(), 0.0);
  }
}

TEST(Delay, AcceptedWaitsLastAtLeastTheirTimeAndPumpEvents) {
  for (float seconds : {0.01f, 0.05f, 0.5f}) {
    Rig rig;
    const long passes = rig.loop.Passes();
    rig.form->Delay(seconds);
    EXPECT_GE(rig.loop.Now(), seconds);
    EXPECT_LT(rig.loop.Now(), seconds + 0.001);
    EXPECT_GE(rig.loop.Passes(), passes + 1);
    EXPECT_TRUE(rig.dialogs.boxes.empty());
  }
}

TEST(Delay, PollCycleRunsDuringAHalfSecondWait) {
  Rig rig;
  rig.Start();
  rig.loop.RunUntil(0.1);
  // Drops the repaints made before the wait, so that only polls run from inside Delay are counted;
  // they fall 200 ms apart.
  rig.view.repaints.clear();
  rig.form->Delay(0.5f);
  // The wait runs from 0.1 to 0.6; the pass that reaches its end handles
  // what is due then, the 0.6 poll included.
  EXPECT_EQ(rig.view.PollTimesMs(), (std::vector<long>{200, 400, 600}));
  EXPECT_DOUBLE_EQ(rig.loop.Now(), 0.6);
}

}  // namespace
}  // namespace morvil::testing
