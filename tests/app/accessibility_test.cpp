// The window as a screen reader and a dark desktop theme meet it: every
// control named, the drawn texts readable as text, hidden controls left out,
// a passed drawer told in words, and fixed grounds keeping dark text.
#include <gmock/gmock.h>

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QPalette>

#include <map>

#include "tester/form_layout.h"
#include "view_fixture.h"

namespace morvil::testing {
namespace {

using ::testing::Contains;
using ::testing::Not;

struct Node {
  QAccessible::Role role;
  QString name;
  QString description;
  bool invisible;
};

// The accessible objects under the window, by the name of their widget.
std::map<QString, Node> Walk(QWidget* window) {
  std::map<QString, Node> nodes;
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window);
  std::vector<QAccessibleInterface*> open{root};
  while (!open.empty()) {
    QAccessibleInterface* node = open.back();
    open.pop_back();
    for (int i = 0; i < node->childCount(); ++i) {
      QAccessibleInterface* child = node->child(i);
      if (child == nullptr) continue;
      EXPECT_EQ(node->indexOfChild(child), i);
      // Only the window's own controls: the parts inside a line edit or a
      // button are Qt's.
      if (node == root) {
        nodes[child->object()->objectName()] =
            Node{child->role(), child->text(QAccessible::Name),
                 child->text(QAccessible::Description), child->state().invisible != 0};
      }
      open.push_back(child);
    }
  }
  return nodes;
}

TEST_F(WindowTest, EveryShownControlHasANameAndTheDrawnTextsAreText) {
  Open();
  const std::map<QString, Node> nodes = Walk(view_.get());
  for (const auto& [widget, node] : nodes) {
    EXPECT_FALSE(node.name.isEmpty()) << widget.toStdString() << " has no name";
    EXPECT_FALSE(node.invisible) << widget.toStdString() << " is hidden but listed";
  }
  struct Expected {
    const char* widget;
    QAccessible::Role role;
    const char* name;
  };
  const Expected cases[] = {
      {"Text1", QAccessible::EditableText, "Out Adrs"},
      {"Text4", QAccessible::EditableText, "In Adrs"},
      {"Text2", QAccessible::EditableText, "L out bits"},
      {"Text3", QAccessible::EditableText, "L in bits"},
      {"Text5", QAccessible::EditableText, "H out bits"},
      {"Text6", QAccessible::EditableText, "H in bits"},
      {"Command1", QAccessible::Button, "OPEN"},
      {"Command2", QAccessible::Button, "save"},
      {"AutoRun_Chk", QAccessible::CheckBox, "Auto Open and Quit"},
      {"Label1(0)", QAccessible::StaticText, "Out Adrs:"},
      {"Label1(2)", QAccessible::StaticText, "L row, low drawer: Out / In bit"},
      {"Label2(0)", QAccessible::StaticText, "output bit 0: 0"},
      {"Label3(7)", QAccessible::StaticText, "input bit 7: 0"},
      {"Image1(0)", QAccessible::Graphic, "drawer, closed (a click opens the selected drawer)"},
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE(e.widget);
    ASSERT_EQ(nodes.count(e.widget), 1u);
    EXPECT_EQ(nodes.at(e.widget).role, e.role);
    EXPECT_EQ(nodes.at(e.widget).name, e.name);
  }
  // 6 captions, 6 boxes, OPEN, save, the check box, 16 cells, the closed
  // drawer, and the bar once the first poll has selected a row.
  EXPECT_EQ(nodes.size(), 32u + (form_->Shape1.Visible() ? 1u : 0u));
  for (const char* hidden : {"Command3", "Command4", "Label4(0)", "Image1(1)", "Image1(3)"}) {
    EXPECT_EQ(nodes.count(hidden), 0u) << hidden;
  }
}

// The change events themselves reach only an active assistive technology
// (Qt drops them otherwise); the texts they announce are checked here.
TEST_F(WindowTest, ACellReadsItsNewValueAndTheWarningIsAnAlertOnceItShows) {
  Open();
  QWidget* cell = W(form_->Label3[4]);
  form_->Label3[4].SetCaption("1");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(cell)->text(QAccessible::Name), "input bit 4: 1");

  form_->Label4[0].SetVisible(true);
  const std::map<QString, Node> nodes = Walk(view_.get());
  ASSERT_EQ(nodes.count("Label4(0)"), 1u);
  EXPECT_EQ(nodes.at("Label4(0)").role, QAccessible::AlertMessage);
  EXPECT_EQ(nodes.at("Label4(0)").name, "Check connection and close drawer!");
}

TEST_F(WindowTest, APassedDrawerIsToldInWordsNotOnlyInGreen) {
  Open();
  EXPECT_EQ(Walk(view_.get()).at("Label1(2)").description, "");
  form_->LowPassed = tester::kTrue;
  form_->Timer2_Timer();  // colours the L row, then selects the H row
  const std::map<QString, Node> nodes = Walk(view_.get());
  EXPECT_EQ(nodes.at("Label1(2)").description, "passed");
  EXPECT_EQ(nodes.at("Label1(3)").description, "");
  EXPECT_EQ(nodes.at("Shape1").description, "marks the H row, high drawer");
}

TEST_F(WindowTest, TheWindowCarriesItsIconAndItsDesktopEntrysName) {
  Open();
  EXPECT_FALSE(view_->windowIcon().isNull());
  EXPECT_EQ(QGuiApplication::desktopFileName(), "morvil");
}

// A dark desktop theme, as Adwaita-dark and Breeze Dark give it: light text
// on dark grounds.
QPalette DarkPalette() {
  QPalette p;
  const QColor ground(45, 45, 45), field(30, 30, 30), text(240, 240, 240);
  for (auto role : {QPalette::Window, QPalette::Button}) p.setColor(role, ground);
  for (auto role : {QPalette::Base, QPalette::AlternateBase}) p.setColor(role, field);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText})
    p.setColor(role, text);
  QColor placeholder = text;
  placeholder.setAlpha(128);
  p.setColor(QPalette::PlaceholderText, placeholder);
  return p;
}

// The darkest pixel in a part of the window: the text's, where there is text.
int Darkest(const QImage& shot, const QRect& logical) {
  const QRect r = DeviceRect(shot, logical);
  int darkest = 255;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) darkest = std::min(darkest, shot.pixelColor(x, y).value());
  return darkest;
}

class DarkThemeTest : public WindowTest {
 protected:
  DarkThemeTest() : saved_(QApplication::palette()) { QApplication::setPalette(DarkPalette()); }
  ~DarkThemeTest() override { QApplication::setPalette(saved_); }
  QPalette saved_;
};

TEST_F(DarkThemeTest, FixedGroundsKeepDarkTextAndTheCheckBoxStandsOnTheWindow) {
  Open();
  const QImage shot = Grab();
  if (const char* out = std::getenv("MORVIL_DARK_SCREENSHOT")) shot.save(QString::fromLocal8Bit(out));
  // The peach boxes (In Adrs, both IN bit lists) keep their ground and get
  // dark text on it.
  for (const tester::Control* box : {&form_->Text4, &form_->Text3, &form_->Text6}) {
    SCOPED_TRACE(box->DisplayName());
    const QRect inner = W(*box)->geometry().adjusted(4, 4, -4, -4);
    EXPECT_GT(Share(shot, inner, Exactly(255, 224, 192)), 0.4);
    EXPECT_LT(Darkest(shot, inner), 90) << "no dark text on the peach ground";
  }
  // The check box's ground is the white window's, its caption dark on it.
  const QRect caption = W(form_->AutoRun_Chk)->geometry().adjusted(20, 2, -4, -2);
  EXPECT_GT(Share(shot, caption, Exactly(255, 255, 255)), 0.5);
  EXPECT_LT(Darkest(shot, caption), 90);
  // The bit cells keep their grey on the white window.
  EXPECT_LT(Darkest(shot, W(form_->Label3[0])->geometry()), 150);
  // The boxes that follow the theme show its light text on its dark field.
  const QRect address = W(form_->Text1)->geometry().adjusted(4, 4, -4, -4);
  EXPECT_GT(Share(shot, address, [](QColor c) { return c.value() < 60; }), 0.5);
  EXPECT_GT(Share(shot, address, [](QColor c) { return c.value() > 180; }), 0.02);
}

}  // namespace
}  // namespace morvil::testing
