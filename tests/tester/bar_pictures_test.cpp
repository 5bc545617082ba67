// The bar's slide between the rows and the drawer pictures' sequences.
#include <gtest/gtest.h>

#include "support/rig.h"

namespace morvil::testing {
namespace {

// Counts from one end to the other with both ends included, downwards when step is negative. 420
// to 800 by 10 gives (800 - 420) / 10 + 1 = 39 values. Whole-number steps are exact in a float, so
// the last value is met; step must not be zero.
std::vector<float> Range(float from, float to, float step) {
  std::vector<float> v;
  for (float t = from; step > 0 ? t <= to : t >= to; t += step) v.push_back(t);
  return v;
}

TEST(Bar, SlidesThroughThirtyNinePositionsEachWay) {
  Rig rig;
  rig.form->Form_Load();
  rig.form->Command3_Click();  // down, from the L row where start-up left it
  EXPECT_TRUE(rig.form->Shape1.Visible());
  EXPECT_EQ(rig.view.RepaintedTops("Shape1"), Range(420, 800, 10));
  EXPECT_EQ(rig.view.RepaintedTops("Shape1").size(), 39u);
  // Without this the upward sweep would be compared together with the 39 downward tops.
  rig.view.repaints.clear();
  rig.form->Command4_Click();  // up
  EXPECT_EQ(rig.view.RepaintedTops("Shape1"), Range(800, 420, -10));
  EXPECT_EQ(rig.form->Shape1.Geom().top, 420);
}

TEST(Bar, StopsEarlyWhenAlreadyOnItsRow) {
  struct Case {
    float top;
    bool down;
  };
  for (const Case& c : {Case{800, true}, Case{420, false}}) {
    Rig rig;
    rig.form->Form_Load();
    // 99 and 5 are markers: a slide would overwrite them with the bar's usual left 15, width 1935
    // and height 405, so finding them unchanged shows that no geometry was set.
    rig.form->Shape1.SetGeometry(tester::Geometry{99, c.top, 5, 5});
    rig.form->Shape1.SetVisible(false);
    c.down ? rig.form->Command3_Click() : rig.form->Command4_Click();
    EXPECT_TRUE(rig.form->Shape1.Visible());
    EXPECT_TRUE(rig.view.RepaintedTops("Shape1").empty());
    // Only made visible: left, width and height stay as they were.
    EXPECT_EQ(rig.form->Shape1.Geom().left, 99);
    EXPECT_EQ(rig.form->Shape1.Geom().width, 5);
  }
}

TEST(Bar, FromATopThatIsNeitherRowJumpsToTheOtherRowFirst) {
  Rig rig;
  rig.form->Form_Load();
  // 600 lies between the rows at 420 and 800. The expected sweep still begins at 420, so the bar
  // does not slide on from where it stood.
  rig.form->Shape1.SetTop(600);
  rig.form->Command3_Click();
  EXPECT_EQ(rig.view.RepaintedTops("Shape1"), Range(420, 800, 10));
  const tester::Geometry& g = rig.form->Shape1.Geom();
  EXPECT_EQ(std::vector<float>({g.left, g.width, g.height}), std::vector<float>({15, 1935, 405}));
}

// Records which frames are visible after every change, and when.
class FrameLog : public tester::FormObserver {
 public:
  FrameLog(tester::Form1& f, tester::VirtualLoop& l) : form(f), loop(l) {}
  // The three frames share the name Image1, so a change to one of them rebuilds the whole picture
  // from all three. Two frames visible together would be logged as "12" or "23", and none as "-",
  // which is how an overlap would show up.
  void ControlChanged(const tester::Control& c) override {
    if (c.Name() != "Image1") return;
    std::string shown;
    for (int i = 1; i <= 3; ++i)
      if (form.Image1[i].Visible()) shown += std::to_string(i);
    steps.push_back({std::lround(loop.Now() * 1000), shown.empty() ? "-" : shown});
  }
  tester::Form1& form;
  tester::VirtualLoop& loop;
  std::vector<std::pair<long, std::string>> steps;
};

using Steps = std::vector<std::pair<long, std::string>>;

TEST(Pictures, OpeningAnimatesOnlyWhenTheSelectedDrawerWasClosed) {
  // Each step hides the last frame before showing the next one.
  const Steps animated{{0, "1"}, {50, "-"}, {50, "2"}, {100, "-"}, {100, "3"}};
  const Steps atOnce{{0, "1"}, {0, "-"}, {0, "2"}, {0, "-"}, {0, "3"}};
  struct Case {
    std::int16_t selected;
    tester::Flag lowClosed, highClosed;
    const Steps& steps;
    double seconds;
  };
  // Only the selected drawer's own flag counts: with drawer 1 selected and open, a closed high
  // drawer does not animate. The animated case takes three waits of 50 ms, the last one after
  // frame 3 appears at 100, hence 0.15 s in total.
  for (const Case& c : {Case{1, tester::kTrue, tester::kFalse, animated, 0.15},
                        Case{2, tester::kFalse, tester::kTrue, animated, 0.15},
                        Case{1, tester::kFalse, tester::kTrue, atOnce, 0}, Case{0, tester::kTrue, tester::kTrue, atOnce, 0}}) {
    Rig rig;
    FrameLog log(*rig.form, rig.loop);
    rig.form->SetObserver(&log);
    tester::Form1& f = *rig.form;
    f.SelectedDrawer = c.selected;
    f.LowClosed = c.lowClosed;
    f.HighClosed = c.highClosed;
    f.ShowDrawerOpening();
    EXPECT_EQ(log.steps, c.steps) << "selected " << c.selected;
    EXPECT_TRUE(f.DrawerShownOpen);
    EXPECT_NEAR(rig.loop.Now(), c.seconds, 0.002);
  }
}

TEST(Pictures, ClosingNeverShowsFrameOneAndAlwaysWaitsThreeTimes) {
  Rig rig;
  tester::Form1& f = *rig.form;
  // Run before the log is attached, so its steps stay out of the record; taking no time, it leaves
  // the clock at 0 for the closing.
  f.ShowDrawerOpening();  // no drawer selected: frame 3 at once
  FrameLog log(f, rig.loop);
  f.SetObserver(&log);
  f.ShowDrawerClosing();
  // Frame 3 goes and frame 2 comes at 0, then frame 2 goes at 50. The remaining two waits change
  // no picture and show only in the clock, which ends at 150 ms.
  EXPECT_EQ(log.steps, (Steps{{0, "-"}, {0, "2"}, {50, "-"}}));
  EXPECT_NEAR(rig.loop.Now(), 0.15, 0.002);
  EXPECT_FALSE(f.DrawerShownOpen);
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(f.Image1[i].Visible());
}

TEST(Pictures, SequencesAreRefusedInTheStateTheyWouldReach) {
  Rig rig;
  tester::Form1& f = *rig.form;
  FrameLog log(f, rig.loop);
  f.SetObserver(&log);
  f.ShowDrawerClosing();  // shown closed already
  f.DrawerShownOpen = tester::kTrue;
  f.ShowDrawerOpening();  // shown open already
  EXPECT_TRUE(log.steps.empty());
  EXPECT_EQ(rig.loop.Now(), 0.0);
}

}  // namespace
}  // namespace morvil::testing
