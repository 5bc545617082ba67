// What the command line asks of the backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace morvil::app {
namespace {

using Outcome = CommandLine::Outcome;

CommandLine Parse(std::initializer_list<const char*> args) {
  QStringList list{"morvil"};
  for (const char* a : args) list << QString::fromUtf8(a);
  return ParseCommandLine(list);
}

TEST(CommandLineTest, SimulatedBoardTakesRepeatedFaultsAndItsCloseTime) {
  const CommandLine c = Parse({"--simulate", "--sim-fault", "low-unplugged", "--sim-fault",
                               "high-jammed", "--sim-close-after", "2.5"});
  ASSERT_EQ(c.outcome, Outcome::Run) << c.text;
  EXPECT_TRUE(c.backend.simulate);
  EXPECT_EQ(c.backend.simCloseAfter, 2.5);
  EXPECT_THAT(c.backend.simFaults,
              ::testing::ElementsAre(inpout::SimFault::LowUnplugged, inpout::SimFault::HighJammed));

  const Backend backend = OpenBackend(c.backend, [] { return 0.0; }, {});
  ASSERT_NE(backend.board, nullptr);
  EXPECT_TRUE(backend.board->FaultOn(inpout::SimFault::LowUnplugged));
  EXPECT_TRUE(backend.board->FaultOn(inpout::SimFault::HighJammed));
  EXPECT_FALSE(backend.board->FaultOn(inpout::SimFault::NoReading));
}

TEST(CommandLineTest, DefaultsAndRefusals) {
  struct Case {
    std::initializer_list<const char*> args;
    Outcome outcome;
    const char* text;  // part of the message
  };
  const Case cases[] = {
      {{"--simulate"}, Outcome::Run, ""},
      {{"--version"}, Outcome::Version, "Morvil v2.01\n"},
      {{"--help"}, Outcome::Help, "--sim-fault <NAME>"},
      {{"--simulate", "--sim-fault", "sideways"}, Outcome::UsageError, "\"sideways\""},
      {{"--simulate", "--sim-close-after", "soon"}, Outcome::UsageError, "\"soon\""},
      {{"--simulate", "--sim-close-after", "-1"}, Outcome::UsageError, "0 or more"},
      {{"--sim-fault", "no-reading"}, Outcome::UsageError, "--simulate"},
      {{"--simulate", "extra"}, Outcome::UsageError, "\"extra\""},
      // Maybe one of Qt's own options: left until Qt has taken those out.
      {{"-platform", "offscreen"}, Outcome::Unparsed, "Unknown option"},
  };
  for (const Case& c : cases) {
    const CommandLine got = ParseCommandLine([&] {
      QStringList l{"morvil"};
      for (const char* a : c.args) l << a;
      return l;
    }());
    EXPECT_EQ(got.outcome, c.outcome) << *c.args.begin();
    EXPECT_THAT(got.text, ::testing::HasSubstr(c.text)) << *c.args.begin();
  }
  const CommandLine plain = Parse({"--simulate"});
  EXPECT_EQ(plain.backend.simCloseAfter, 1.5);
  EXPECT_TRUE(plain.backend.simFaults.empty());
  EXPECT_FALSE(Parse({}).backend.simulate);
}

}  // namespace
}  // namespace morvil::app
