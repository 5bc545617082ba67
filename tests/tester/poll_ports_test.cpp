// PollPorts: bytes into cells, change events in bit order, no readings,
// and addresses or backends that give no byte.
#include <map>

#include <gtest/gtest.h>

#include "support/rig.h"

namespace morvil::testing {
namespace {

// A port that answers what the test says, and can fail.
class ScriptedPorts : public ports::PortIo {
 public:
  std::string Name() const override { return "scripted"; }
  ports::ReadResult Inp32(std::int16_t port) override {
    const auto p = static_cast<std::uint16_t>(port);
    reads.push_back(p);
    if (failing) return {0, Error{"scripted", 5, "device gone"}};
    return {values.count(p) ? values[p] : std::int16_t{255}, std::nullopt};
  }
  std::optional<Error> Out32(std::int16_t port, std::int16_t value) override {
    writes.emplace_back(static_cast<std::uint16_t>(port), value);
    if (failing) return Error{"scripted", 5, "device gone"};
    return std::nullopt;
  }
  std::map<std::uint16_t, std::int16_t> values;
  std::vector<std::uint16_t> reads;
  std::vector<std::pair<std::uint16_t, std::int16_t>> writes;
  bool failing = false;
};

std::string Cells(const std::array<tester::Label, 8>& cells) {
  std::string s;
  for (int i = 7; i >= 0; --i) s += cells[static_cast<std::size_t>(i)].Caption();
  return s;
}

class PollPortsTest : public ::testing::Test {
 protected:
  PollPortsTest() : rig(RigSetup().Ports(ports)) {
    rig.form->Form_Load();
    rig.form->Text4.SetText("3BC");
    for (int i = 0; i < 8; ++i)
      rig.form->Label3[i].OnChange([this](int index) { changes.push_back(index); });
  }
  void Poll(std::int16_t out, std::int16_t in) {
    ports.values[0x4B8] = out;
    ports.values[0x3BC] = in;
    rig.form->PollPorts();
  }
  ScriptedPorts ports;
  Rig rig;
  std::vector<int> changes;
};

TEST_F(PollPortsTest, BytesFillTheCellsBitSevenOnTheLeft) {
  struct Case {
    std::int16_t value;
    const char* cells;
  };
  for (const Case& c : {Case{48, "00110000"}, Case{1, "00000001"}, Case{184, "10111000"},
                        Case{256, "10000000"}, Case{1208, "10010111"}, Case{0, "00000000"}}) {
    Poll(c.value, c.value);
    EXPECT_EQ(Cells(rig.form->Label2), c.cells) << c.value;
    EXPECT_EQ(Cells(rig.form->Label3), c.cells) << c.value;
  }
}

TEST_F(PollPortsTest, ChangeEventsComeInAscendingBitOrderOncePerChangedCell) {
  Poll(0, 0b10110010);  // first poll after start-up: only the cells at 1 change
  EXPECT_EQ(changes, (std::vector<int>{1, 4, 5, 7}));
  changes.clear();
  Poll(0, 0b10110010);  // the same bytes again: nothing written, no event
  EXPECT_TRUE(changes.empty());
  Poll(0, 0b01110001);
  EXPECT_EQ(changes, (std::vector<int>{0, 1, 6, 7}));
}

TEST_F(PollPortsTest, AReadOf255IsNoReadingAndLeavesTheCells) {
  Poll(5, 48);
  changes.clear();
  Poll(255, 255);
  EXPECT_EQ(Cells(rig.form->Label2), "00000101");
  EXPECT_EQ(Cells(rig.form->Label3), "00110000");
  EXPECT_TRUE(changes.empty());
  Poll(255, 16);  // the output port's 255 does not stop the input read
  EXPECT_EQ(Cells(rig.form->Label2), "00000101");
  EXPECT_EQ(Cells(rig.form->Label3), "00010000");
}

TEST_F(PollPortsTest, AnAddressAboveFFFFIsSkippedAndReportedOnce) {
  Poll(0, 48);
  rig.form->Text4.SetText("10000");
  ports.reads.clear();
  Poll(0, 0);
  Poll(0, 0);
  EXPECT_EQ(ports.reads, (std::vector<std::uint16_t>{0x4B8, 0x4B8}));  // never port 0000
  EXPECT_EQ(Cells(rig.form->Label3), "00110000");
  ASSERT_EQ(rig.dialogs.boxes.size(), 1u);
  EXPECT_NE(rig.dialogs.boxes[0].prompt.find("\"10000\""), std::string::npos);
}

TEST_F(PollPortsTest, ABackendFailureKeepsTheCellsAndIsReportedOnce) {
  Poll(3, 48);
  ports.failing = true;
  Poll(0, 0);
  Poll(0, 0);
  EXPECT_EQ(Cells(rig.form->Label2), "00000011");
  EXPECT_EQ(Cells(rig.form->Label3), "00110000");
  // One message per port, not one per poll.
  ASSERT_EQ(rig.dialogs.boxes.size(), 2u);
  EXPECT_NE(rig.dialogs.boxes[0].prompt.find("device gone"), std::string::npos);
}

TEST_F(PollPortsTest, OutputWritesWithoutPortNumberTouchNoPort) {
  rig.form->Text1.SetText("FFFFF");
  rig.form->WriteOutputPort(1);
  rig.form->WriteOutputPort(0);
  EXPECT_TRUE(ports.writes.empty());
  EXPECT_EQ(rig.dialogs.boxes.size(), 1u);
  rig.form->Text1.SetText("ffff");  // the top port itself is fine, as a negative pattern
  rig.form->WriteOutputPort(4);
  EXPECT_EQ(ports.writes, (std::vector<std::pair<std::uint16_t, std::int16_t>>{{0xFFFF, 4}}));
}

// An operator clearing the box to retype the address: no port number, so
// no access (port 0 is the DMA controller), and a line on standard error
// once per text, never a box that would stop each poll.
TEST_F(PollPortsTest, AnAddressWithoutLeadingHexDigitTouchesNoPortAndBringsNoBox) {
  for (const char* text : {"", " -1", "G12", "\xEF\xBC\x94\xEF\xBC\xA2\xEF\xBC\x98"}) {
    SCOPED_TRACE(text);
    rig.errLines.clear();
    ports.reads.clear();
    ports.writes.clear();
    rig.form->Text1.SetText(text);
    Poll(0, 48);
    Poll(0, 48);
    rig.form->WriteOutputPort(1);
    rig.form->WriteOutputPort(0);
    EXPECT_EQ(ports.reads, (std::vector<std::uint16_t>{0x3BC, 0x3BC}));
    EXPECT_TRUE(ports.writes.empty());
    ASSERT_EQ(rig.errLines.size(), 1u);
    EXPECT_NE(rig.errLines[0].find("\"" + std::string(text) + "\" in Text1 (Out Adrs, setting DioAddress) does not begin with a hexadecimal digit"),
              std::string::npos)
        << rig.errLines[0];
  }
  EXPECT_TRUE(rig.dialogs.boxes.empty());
  // A text that begins with a digit keeps the rule: "0x4B8" is port 0.
  rig.form->Text1.SetText("0x4B8");
  rig.form->WriteOutputPort(0);
  EXPECT_EQ(ports.writes, (std::vector<std::pair<std::uint16_t, std::int16_t>>{{0, 0}}));
}

}  // namespace
}  // namespace morvil::testing
