// The poll's choice of drawer, the warning, and the sensor-edge branches,
// driven one poll at a time.
#include <gtest/gtest.h>

#include "support/rig.h"

namespace morvil::testing {
namespace {

using ports::Drawer;
using tester::kFalse;
using tester::kTrue;

// Each test starts from the state Form_Load leaves, and each direct call of Timer2_Timer is one
// poll. Loop time moves only while a test runs the loop or the code it calls waits.
class PollTick : public ::testing::Test {
 protected:
  PollTick() { rig.form->Form_Load(); }
  void Drawers(bool lowOpen, bool highOpen) {
    rig.board->SetDrawerOpen(Drawer::Low, lowOpen);
    rig.board->SetDrawerOpen(Drawer::High, highOpen);
  }
  // Members are initialised in declaration order and f binds to rig.form, so rig has to stay ahead
  // of f.
  Rig rig;
  tester::Form1& f = *rig.form;
};

// A fresh run after start-up, one for each case of a table.
struct LoadedRig : Rig {
  LoadedRig() { form->Form_Load(); }
};

// A drawer that is the only one closed is chosen whether or not it has passed. With both closed,
// the flags decide: low passed and high not gives 2, while neither passed or both passed gives 1.
TEST(PollTickCases, FreeSelectionTable) {
  struct Case {
    bool lowClosed, highClosed;
    tester::Flag lowPassed, highPassed;
    std::int16_t selected;
  };
  const Case cases[] = {
      {true, false, tester::kFalse, tester::kFalse, 1}, {true, false, tester::kTrue, tester::kTrue, 1},
      {false, true, tester::kFalse, tester::kFalse, 2}, {false, true, tester::kTrue, tester::kTrue, 2},
      {true, true, tester::kFalse, tester::kFalse, 1},  {true, true, tester::kTrue, tester::kFalse, 2},
      {true, true, tester::kFalse, tester::kTrue, 1},   {true, true, tester::kTrue, tester::kTrue, 1},
  };
  for (const Case& c : cases) {
    // A new rig for each case keeps the selection, flags and timers of one case from steering the
    // poll of the next.
    LoadedRig rig;
    tester::Form1& f = *rig.form;
    // The table says closed and the board takes open, hence the negation. Both drawers are set
    // before the poll that has to read them.
    rig.board->SetDrawerOpen(Drawer::Low, !c.lowClosed);
    rig.board->SetDrawerOpen(Drawer::High, !c.highClosed);
    f.LowPassed = c.lowPassed;
    f.HighPassed = c.highPassed;
    f.Timer2_Timer();
    EXPECT_EQ(f.SelectedDrawer, c.selected)
        << c.lowClosed << c.highClosed << c.lowPassed << c.highPassed;
  }
}

// A cell at 0 means closed, and one such bit in a list is enough. In the first case bit 4 is 1 but
// bit 5 is 0, so "45" is closed, while bit 6 is 1, so "6" is open. A list without a usable bit is
// never closed, even with all cells at 0.
TEST_F(PollTick, ClosedTestReadsTheCellsAsTheLastReadingLeftThem) {
  // With no reading the cells keep what they show, so set them by hand.
  rig.board->SetFault(ports::SimFault::NoReading);
  struct Case {
    const char* lowIn;
    const char* highIn;
    const char* cells;  // bit 7 .. bit 0
    bool lowClosed, highClosed;
  };
  for (const Case& c : {Case{"45", "6", "01010000", true, false},  // bit 5 at 0 is enough
                        Case{"4", "4", "00000000", true, true},    // one bit in both lists
                        Case{"89x", "", "00000000", false, false},  // lists that name no bit
                        Case{"4", "5", "00110000", false, false}}) {
    // The strings are written with bit 7 first, so cell i takes character 7 - i: bit 4 of
    // "01010000" is character 3, a 1.
    for (int i = 0; i < 8; ++i) f.Label3[i].SetCaption(std::string(1, c.cells[7 - i]));
    f.Text3.SetText(c.lowIn);
    f.Text6.SetText(c.highIn);
    f.Timer2_Timer();
    EXPECT_EQ(f.LowClosed != 0, c.lowClosed) << c.lowIn << "/" << c.highIn << " " << c.cells;
    EXPECT_EQ(f.HighClosed != 0, c.highClosed) << c.lowIn << "/" << c.highIn << " " << c.cells;
    EXPECT_EQ(f.Label4[0].Visible(), !c.lowClosed && !c.highClosed);
  }
}

TEST_F(PollTick, NoDrawerClosedShowsTheWarningUnlessAnOpenIsPending) {
  f.Timer2_Timer();
  ASSERT_EQ(f.SelectedDrawer, 1);
  Drawers(true, true);
  f.OpenPending = tester::kTrue;
  f.Timer2_Timer();  // pending: warning, selection and bar stay
  EXPECT_FALSE(f.Label4[0].Visible());
  EXPECT_EQ(f.SelectedDrawer, 1);
  EXPECT_TRUE(f.Shape1.Visible());

  f.OpenPending = tester::kFalse;
  // Without this wait the IsRunning check below could be met by the start that the first selection
  // gave Timer3.
  rig.loop.RunUntil(0.5);  // let Timer3 from the first selection run out
  f.Timer2_Timer();  // nothing pending: warning, no selection, bar hidden
  EXPECT_TRUE(f.Label4[0].Visible());
  EXPECT_EQ(f.SelectedDrawer, 0);
  EXPECT_FALSE(f.Shape1.Visible());
  EXPECT_TRUE(f.Timer3.IsRunning());

  // Pending is set again to show that it only keeps the warning from appearing, not from being
  // taken away.
  f.OpenPending = tester::kTrue;
  Drawers(false, true);
  f.Timer2_Timer();  // the first closed drawer hides it, even while pending
  EXPECT_FALSE(f.Label4[0].Visible());
}

TEST_F(PollTick, PassedRowsAreColouredAndBothRepaintedEveryPoll) {
  f.HighPassed = tester::kTrue;
  f.Timer2_Timer();
  EXPECT_FALSE(f.Label1[2].BackColor().has_value());
  EXPECT_EQ(f.Label1[3].BackColor(), tester::Color::Fixed(192, 255, 192));
  f.Timer2_Timer();
  std::vector<std::string> rows;
  // Shape1 repaints are left out, so two polls must give exactly two pairs, row 2 before row 3.
  for (const auto& r : rig.view.repaints)
    if (r.control != "Shape1") rows.push_back(r.control);
  EXPECT_EQ(rows, (std::vector<std::string>{"Label1(2)", "Label1(3)", "Label1(2)", "Label1(3)"}));
}

// Each digit n in the list sets bit n of the mask. The bits are combined, not added up: "10" gives
// 2 | 1 = 3, but "00" stays 1. An empty list or no selection still runs the whole pulse, with mask
// 0. The caption is OPEN only for a selected drawer that is closed.
TEST(PollTickCases, OpenCommandCaptionsAndMasks) {
  struct Case {
    std::int16_t selected;
    const char* outBits;
    tester::Flag closed;
    int mask;
    const char* caption;
  };
  for (const Case& c : {Case{1, "0", tester::kTrue, 1, "OPEN"}, Case{2, "2", tester::kTrue, 4, "OPEN"},
                        Case{1, "10", tester::kTrue, 3, "OPEN"}, Case{1, "00", tester::kTrue, 1, "OPEN"},
                        Case{1, "01234567", tester::kTrue, 255, "OPEN"}, Case{1, "", tester::kTrue, 0, "OPEN"},
                        Case{1, "0", tester::kFalse, 1, "Continue .."},
                        Case{0, "0", tester::kTrue, 0, "Continue .."}}) {
    LoadedRig rig;
    tester::Form1& f = *rig.form;
    f.SelectedDrawer = c.selected;
    (c.selected == 2 ? f.Text5 : f.Text2).SetText(c.outBits);
    f.LowClosed = f.HighClosed = c.closed;
    f.OpenCommand();
    f.Command1.Click();  // disabled now: no second pulse
    EXPECT_EQ(rig.OutWrites(), (std::vector<std::pair<long, int>>{{0, c.mask}, {500, 0}}))
        << c.outBits;
    EXPECT_EQ(f.Command1.Caption(), c.caption);
    EXPECT_FALSE(f.Command1.Enabled());
    EXPECT_TRUE(f.OpenPending && f.AwaitOpen);
  }
}

// The port is worked out anew from Text1 for each write, so the pulse starts on 4B8 and its
// closing 0 goes to 3BC.
TEST_F(PollTick, AnAddressEditedDuringThePulseTakesEffectAtItsEnd) {
  f.SelectedDrawer = 1;
  rig.loop.At(0.2, [&] { f.Text1.SetText("3BC"); });
  f.OpenCommand();
  // OpenCommand returns at 0.5 s and the loop stops there, ahead of the watchdog's 0 to the old
  // port at 0.502 s, so two writes are seen here.
  ASSERT_EQ(rig.board->Writes().size(), 2u);
  EXPECT_EQ(rig.board->Writes()[0].port, 0x4B8);
  EXPECT_EQ(rig.board->Writes()[1].port, 0x3BC);
}

// The refusals are set up one at a time, so each click has a single reason to be ignored. The two
// writes at the end are one pulse, its mask and its 0.
TEST_F(PollTick, PictureClickOpensOnlyWhenShownClosedAndNothingPending) {
  f.DrawerShownOpen = tester::kTrue;
  f.Image1[0].Click();
  f.DrawerShownOpen = tester::kFalse;
  f.OpenPending = tester::kTrue;
  f.Image1[0].Click();
  f.OpenPending = tester::kFalse;
  f.Image1[3].Click();  // hidden: takes no click
  EXPECT_TRUE(rig.board->Writes().empty());
  f.Image1[3].SetVisible(true);  // any member counts
  f.Image1[3].Click();
  EXPECT_EQ(rig.board->Writes().size(), 2u);
}


// The close is handled before the open, which is why the row with both flags passes, then waits
// for a close again and shows the drawer open. Bit 5 is not in the low drawer's list, so with
// drawer 1 selected it changes nothing.
TEST(SensorEdge, BranchesByFlags) {
  struct Case {
    const char* name;
    std::int16_t selected;
    tester::Flag awaitOpen, awaitClose, closed;
    int index;
    tester::Flag passedAfter, awaitOpenAfter, awaitCloseAfter, shownOpenAfter;
  };
  const Case cases[] = {
      {"opening", 1, tester::kTrue, tester::kFalse, tester::kTrue, 4, tester::kFalse, tester::kFalse, tester::kTrue, tester::kTrue},
      {"closing", 1, tester::kFalse, tester::kTrue, tester::kFalse, 4, tester::kTrue, tester::kFalse, tester::kFalse, tester::kFalse},
      {"closing refused: was closed", 1, tester::kFalse, tester::kTrue, tester::kTrue, 4, tester::kFalse, tester::kFalse, tester::kTrue, tester::kTrue},
      {"both: close then open again", 1, tester::kTrue, tester::kTrue, tester::kFalse, 4, tester::kTrue, tester::kFalse, tester::kTrue, tester::kTrue},
      {"bit of the other drawer", 1, tester::kTrue, tester::kTrue, tester::kFalse, 5, tester::kFalse, tester::kTrue, tester::kTrue, tester::kTrue},
      {"no drawer selected", 0, tester::kTrue, tester::kTrue, tester::kFalse, 4, tester::kFalse, tester::kTrue, tester::kTrue, tester::kTrue},
  };
  for (const Case& c : cases) {
    LoadedRig rig;
    tester::Form1& f = *rig.form;
    f.SelectedDrawer = c.selected;
    f.AwaitOpen = c.awaitOpen;
    f.AwaitClose = c.awaitClose;
    // LowClosed stands for the state before the edge. A close counts as a pass only if it was
    // still false; the refused row differs from the closing row in this flag alone.
    f.LowClosed = c.closed;
    // The picture starts open when a close is awaited. In the last two rows the expected open
    // state is this starting value, left untouched.
    f.DrawerShownOpen = c.awaitClose ? tester::kTrue : tester::kFalse;
    f.OpenPending = tester::kTrue;
    f.Label3_Change(c.index);
    EXPECT_EQ(f.LowPassed, c.passedAfter) << c.name;
    EXPECT_EQ(f.AwaitOpen, c.awaitOpenAfter) << c.name;
    EXPECT_EQ(f.AwaitClose, c.awaitCloseAfter) << c.name;
    EXPECT_EQ(f.DrawerShownOpen, c.shownOpenAfter) << c.name;
    // Only a pass ends the pending open; the opening edge alone leaves it set.
    EXPECT_EQ(f.OpenPending, c.passedAfter ? tester::kFalse : tester::kTrue) << c.name;
    EXPECT_FALSE(f.HighPassed) << c.name;
  }
}

TEST(SensorEdge, AutomaticFinishOnlyWhenTickedAndBothPassed) {
  // The close completes the second pass in both rounds, so only the check box holds the report
  // back. A value of 2 does not count as ticked.
  for (std::int16_t autorun : {0, 2}) {
    LoadedRig rig;
    tester::Form1& f = *rig.form;
    f.AutoRun_Chk.SetValue(autorun);
    f.SelectedDrawer = 1;
    f.HighPassed = tester::kTrue;
    f.AwaitClose = tester::kTrue;
    f.DrawerShownOpen = tester::kTrue;
    f.Label3_Change(4);
    EXPECT_TRUE(f.LowPassed);
    EXPECT_FALSE(rig.ReportExists()) << "autorun " << autorun;
  }
  LoadedRig rig;
  tester::Form1& f = *rig.form;
  f.AutoRun_Chk.SetValue(1);
  f.SelectedDrawer = 2;
  f.LowPassed = tester::kTrue;
  f.AwaitClose = tester::kTrue;
  f.DrawerShownOpen = tester::kTrue;
  // The edge runs from the loop so that RunUntil can return the status with which the finish ends
  // the run.
  rig.loop.At(0, [&] { f.Label3_Change(5); });
  EXPECT_EQ(rig.loop.RunUntil(5), 0);
  // closing animation 0.15 s, then 0 out, the rows painted, 0.2 s, report.
  EXPECT_EQ(rig.OutWrites(), (std::vector<std::pair<long, int>>{{150, 0}}));
  // 0.15 s of animation plus the 0.2 s wait is 0.35 s: the run ended itself, well before the limit
  // of 5 s.
  EXPECT_NEAR(rig.loop.Now(), 0.35, 1e-6);
  EXPECT_TRUE(rig.ReportExists());
}

}  // namespace
}  // namespace morvil::testing
