// The selection bar's slide and the drawer pictures' sequences.
#include "tester/form1.h"

namespace morvil::tester {

namespace {
constexpr float kLowRowTop = 420;
constexpr float kHighRowTop = 800;
}  // namespace

// The slide always starts from the other row and paints each of its 39
// positions at once; no events run while it is under way.
void Form1::MoveBar(float target, float from, float step) {
  Shape1.SetVisible(true);
  if (Shape1.Geom().top == target) return;
  Shape1.SetLeft(15);
  Shape1.SetHeight(405);
  Shape1.SetWidth(1935);
  for (float t = from; step > 0 ? t <= target : t >= target; t += step) {
    Shape1.SetTop(t);
    Shape1.RepaintNow();
  }
}

void Form1::Command3_Click() { MoveBar(kHighRowTop, kLowRowTop, 10); }

void Form1::Command4_Click() { MoveBar(kLowRowTop, kHighRowTop, -10); }

void Form1::ShowDrawerOpening() {
  if (DrawerShownOpen) return;
  for (int i = 1; i <= 3; ++i) {
    if (i > 1) Image1[i - 1].SetVisible(false);
    Image1[i].SetVisible(true);
    if (SelectedDrawer == 1 && LowClosed) Delay(0.05f);
    if (SelectedDrawer == 2 && HighClosed) Delay(0.05f);
  }
  DrawerShownOpen = kTrue;
}

void Form1::ShowDrawerClosing() {
  if (!DrawerShownOpen) return;
  for (int n = 2; n >= 0; --n) {
    Image1[n + 1].SetVisible(false);
    if (n == 2) Image1[2].SetVisible(true);
    Delay(0.05f);
  }
  DrawerShownOpen = kFalse;
}

}  // namespace morvil::tester
