// The window's layout in one place: geometry in twips, colours, fonts,
// texts, focus order and stacking. The view only reads what this sets.
#include "tester/form1.h"
#include "tester/form_layout.h"

#include <string>

namespace morvil::tester {

namespace {

const Color kWhite = Color::Fixed(255, 255, 255);
const Color kBlack = Color::Fixed(0, 0, 0);
const Color kEntryField = Color::Fixed(255, 224, 192);
// The grey of disabled text on a white ground.
const Color kCellGrey = Color::Fixed(128, 128, 128);
const Font kArial9{"Arial", 9};
const Font kArial825{"Arial", 8.25};
const Font kArial1575{"Arial", 15.75};

// Stacking, lowest first. Labels and the bar are drawn on the window's own
// surface; pictures lie above labels, the warning above the pictures, the
// bar above the row captions, and every windowed control above the bar.
// The bit cells reach down over the closed-drawer picture's top edge, so
// they lie above it, or their digits would be cut off.
enum Z : int {
  kZLabel = 0,
  kZPicture = 10,
  kZCell = 15,
  kZWarning = 20,
  kZBar = 30,
  kZWindowed = 40
};

void Place(Control& c, float left, float top, float width, float height) {
  c.SetGeometry(Geometry{left, top, width, height});
}

void Caption(Label& l, std::string_view text, float left, float top, float width,
             std::string_view accessibleName) {
  l.SetCaption(text);
  l.SetAccessibleName(accessibleName);
  Place(l, left, top, width, 255);
  l.SetFont(kArial9);
  l.SetForeColor(kBlack);
  l.SetZOrder(kZLabel);
}

void Entry(TextBox& t, std::string_view accessibleName, float left, float top, float width,
           std::optional<Color> back, Font font, int tab) {
  Place(t, left, top, width, 270);
  t.SetCentred(true);
  t.SetAccessibleName(accessibleName);
  // A fixed background gets a fixed text colour: the theme's text colour
  // (white in a dark theme) could not be read on it.
  t.SetBackColor(back ? *back : Color::System(SystemColor::WindowBackground));
  t.SetForeColor(back ? kBlack : Color::System(SystemColor::WindowText));
  t.SetFont(std::move(font));
  t.SetTabIndex(tab);
  t.SetZOrder(kZWindowed);
}

void Button(CommandButton& b, std::string_view text, float left, float top, float width,
            float height, int tab) {
  b.SetCaption(text);
  b.SetAccessibleName(text);
  Place(b, left, top, width, height);
  b.SetFont(kArial9);
  b.SetBackColor(Color::System(SystemColor::ButtonFace));
  b.SetForeColor(Color::System(SystemColor::ButtonText));
  b.SetTabIndex(tab);
  b.SetZOrder(kZWindowed);
}

}  // namespace

void BuildLayout(Form1& f) {
  Caption(f.Label1[0], "Out Adrs:", 120, 120, 855, "Out Adrs:");
  f.Label1[0].SetBackColor(kWhite);
  Caption(f.Label1[1], "H", 1750, 120, 255, "H (hexadecimal)");
  Caption(f.Label1[5], "In Adrs:", 2280, 100, 735, "In Adrs:");
  Caption(f.Label1[4], "H", 3795, 120, 255, "H (hexadecimal)");
  Caption(f.Label1[2], "L:Out / In bit", 120, 495, 1095, "L row, low drawer: Out / In bit");
  Caption(f.Label1[3], "H:Out / In bit", 120, 870, 1095, "H row, high drawer: Out / In bit");

  // Focus order: OPEN first, so it has the focus when the window opens.
  Entry(f.Text1, "Out Adrs", 960, 120, 735, std::nullopt, kArial825, 2);
  Entry(f.Text2, "L out bits", 1140, 480, 375, std::nullopt, kWindowFont, 3);
  Entry(f.Text3, "L in bits", 1500, 480, 375, kEntryField, kWindowFont, 4);
  Entry(f.Text6, "H in bits", 1500, 855, 375, kEntryField, kWindowFont, 5);
  Entry(f.Text5, "H out bits", 1140, 855, 375, std::nullopt, kWindowFont, 6);
  Entry(f.Text4, "In Adrs", 3000, 100, 735, kEntryField, kArial825, 7);

  f.AutoRun_Chk.SetCaption("Auto Open and Quit");
  f.AutoRun_Chk.SetAccessibleName("Auto Open and Quit");
  Place(f.AutoRun_Chk, 2160, 400, 1935, 255);
  f.AutoRun_Chk.SetFont(kArial9);
  // Its ground is the window's, whatever the theme: the theme's window
  // background would stand out as a strip, and its text colour could not be
  // read on the white window.
  f.AutoRun_Chk.SetBackColor(f.BackColor());
  f.AutoRun_Chk.SetForeColor(kBlack);
  f.AutoRun_Chk.SetTabIndex(1);
  f.AutoRun_Chk.SetZOrder(kZWindowed);

  Button(f.Command1, "OPEN", 2040, 720, 1935, 495, 0);
  Button(f.Command2, "save", 3120, 3720, 855, 255, 8);
  Button(f.Command3, "down", 3000, 3600, 735, 255, -1);
  Button(f.Command4, "up", 3000, 3840, 735, 255, -1);
  f.Command3.SetVisible(false);
  f.Command4.SetVisible(false);

  Place(f.Shape1, 15, 800, 1935, 405);
  f.Shape1.SetAccessibleName("selection bar");
  f.Shape1.SetZOrder(kZBar);

  for (int i = 0; i < 8; ++i) {
    for (auto* cell : {&f.Label2[i], &f.Label3[i]}) {
      cell->SetCaption("0");
      cell->SetFont(kArial9);
      // The cells stand on the white window: the grey stays fixed.
      cell->SetForeColor(kCellGrey);
      cell->SetZOrder(kZCell);
    }
    f.Label2[i].SetAccessibleName("output bit " + std::to_string(i), true);
    f.Label3[i].SetAccessibleName("input bit " + std::to_string(i), true);
    Place(f.Label2[i], 960.0f - 120.0f * i, 1320, 135, 255);
    Place(f.Label3[i], 3720.0f - 120.0f * i, 1320, 135, 255);
  }

  Place(f.Image1[0], 120, 1440, 3780, 2640);
  f.Image1[0].picture = "drawer_closed.jpg";
  f.Image1[0].SetAccessibleName("drawer, closed (a click opens the selected drawer)");
  f.Image1[0].SetZOrder(kZPicture);
  for (int i = 1; i <= 3; ++i) {
    Place(f.Image1[i], 120, 2340, 2760, 1740);
    f.Image1[i].picture = "drawer_open" + std::to_string(i) + ".jpg";
    f.Image1[i].SetAccessibleName("drawer, opening " + std::to_string(i) + " of 3");
    f.Image1[i].SetVisible(false);
    f.Image1[i].SetZOrder(kZPicture + i);  // frame 3 uppermost
  }

  Label& warning = f.Label4[0];
  warning.SetCaption("Check connection     and close drawer ! ");
  warning.SetAccessibleName("Check connection and close drawer!");
  Place(warning, 840, 1800, 2895, 735);
  warning.SetForeColor(Color::Fixed(255, 0, 0));
  warning.SetFont(kArial1575);
  warning.SetVisible(false);
  warning.SetZOrder(kZWarning);
}

}  // namespace morvil::tester
