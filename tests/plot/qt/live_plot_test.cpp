// The live diagram during an automatic run in virtual time: F2 opens it,
// it shows the run, and opening and closing it leaves every port access of
// the run, and its time, as it was without it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "plot/port_record.h"
#include "plot/qt/live_plot.h"
#include "ports/simulated_board.h"
#include "support/fresh_folder.h"
#include "tester/form1.h"
#include "tester/qt/form_view.h"
#include "tester/virtual_loop.h"

namespace morvil::plot {
namespace {

namespace fs = std::filesystem;

class NoDialogs : public Dialogs {
 public:
  void MessageBox(std::string_view, std::string_view) override {}
};

// The board behind the record, counting every access that reaches it.
class CountedBoard final : public ports::PortIo {
 public:
  explicit CountedBoard(ports::SimulatedBoard& board) : board_(board) {}
  std::string Name() const override { return board_.Name(); }
  ports::ReadResult Inp32(std::int16_t port) override {
    ++reads;
    return board_.Inp32(port);
  }
  std::optional<Error> Out32(std::int16_t port, std::int16_t value) override {
    ++writes;
    return board_.Out32(port, value);
  }
  int reads = 0, writes = 0;

 private:
  ports::SimulatedBoard& board_;
};

struct Outcome {
  std::vector<std::tuple<double, int, int>> writes;  // time, port, value
  int reads = 0, writes_ = 0;
  std::optional<int> status;
  std::vector<std::string> liveTexts;  // what the live window showed
};

// A whole automatic run; with `live`, F2 opens the live window at 1 s, it is
// drawn at 2 s, and F2 closes it at 3 s.
Outcome AutomaticRun(bool live) {
  const fs::path program = morvil_test_support::MakeFreshFolder(fs::temp_directory_path(), "morvil-live-test",
                                                                fs::perms::owner_all);
  std::ofstream(program / "Morvil.ini", std::ios::binary) << "[DIOsetup]\r\nAutorun=1\r\n";
  Outcome outcome;
  {
    VirtualLoop loop;
    NoDialogs dialogs;
    const Form1* wired = nullptr;
    ports::SimulatedBoard board([&loop] { return loop.Now(); }, [&wired] {
      ports::BoardWiring w;
      if (wired) {
        w.outAddress = wired->Text1.Text();
        w.inAddress = wired->Text4.Text();
      }
      return w;
    });
    auto counted = std::make_unique<CountedBoard>(board);
    CountedBoard& counts = *counted;
    PortRecord record;
    RecordingPortIo ports(std::move(counted), record, [&loop] { return loop.Now(); });
    Form1 form(FormServices{loop, ports, dialogs, program.string(), [&program] { return program.string() + "/"; },
                            [] { return profile::LocalDateTime{2025, 3, 7, 14, 5, 9}; }, profile::RegionalSeparators{}});
    wired = &form;
    FormView view(form);
    LivePlotKey key(view, record, [] { return Wiring{}; }, [&loop] { return loop.Now() * 1000.0; });
    form.Form_Load();
    loop.At(0.0, [&form] { form.Form_Activate(); });
    if (live) {
      // The key comes up from the control that has the focus.
      const auto f2 = [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
        QCoreApplication::sendEvent(view.WidgetFor(form.Text1), &press);
        QCoreApplication::processEvents();
      };
      loop.At(1.0, f2);
      loop.At(2.0, [&] {
        if (key.Window() == nullptr) return;
        key.Window()->Refresh();
        key.Window()->grab();  // painted as on the screen
        for (const SceneText& t : key.Window()->CurrentScene().texts) outcome.liveTexts.push_back(t.text);
      });
      loop.At(3.0, f2);
    }
    outcome.status = loop.RunUntil(60.0);
    for (const ports::PortWrite& w : board.Writes()) outcome.writes.emplace_back(w.time, w.port, w.value);
    outcome.reads = counts.reads;
    outcome.writes_ = counts.writes;
    if (live) {
      EXPECT_NE(key.Window(), nullptr) << "F2 opened no window";
      if (key.Window()) {
        EXPECT_FALSE(key.Window()->isVisible());
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(program, ignored);
  return outcome;
}

TEST(LivePlotTest, OpeningAndClosingTheLiveWindowLeavesTheRunAsItWas) {
  const Outcome without = AutomaticRun(false);
  const Outcome with = AutomaticRun(true);
  ASSERT_EQ(without.status, 0);
  EXPECT_EQ(with.status, 0);
  EXPECT_EQ(with.writes, without.writes);
  EXPECT_EQ(with.reads, without.reads);
  EXPECT_EQ(with.writes_, without.writes_);
  ASSERT_GE(without.writes.size(), 5u);  // two pulses and the finish
  // At 2 s the window showed the L drawer's half-second pulse and its opening.
  EXPECT_THAT(with.liveTexts, ::testing::IsSupersetOf({"out 04B8 bit 0", "L drawer release", "500.0 ms", "in 04B8 bit 4"}));
}

}  // namespace
}  // namespace morvil::plot
