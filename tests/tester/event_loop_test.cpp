// The event loop's contract in virtual time, where every moment is exact,
// and what only the virtual loop has: its top-level RunUntil.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/event_loop_contract.h"
#include "tester/virtual_loop.h"

namespace morvil::testing {
namespace {

struct VirtualLoopUnderTest {
  static constexpr bool kExactClock = true;
  static constexpr double kLate = 0;
  // A wait returns once it has handled something, at that moment.
  static constexpr bool kWaitsWholeTime = false;
  // The end unwinds every handler back to RunUntil.
  static constexpr bool kEndsTheProcess = false;

  tester::EventLoop& Loop() { return loop; }
  void Prepare() {}
  void LetPostedCallsArrive() {}
  void ExpectEnds(int status, const std::function<void()>& program,
                  const ::testing::Matcher<const std::string&>& err) {
    ::testing::internal::CaptureStderr();
    loop.At(loop.Now(), program);
    const std::optional<int> ended = loop.RunUntil(loop.Now() + 60);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), err);
    EXPECT_EQ(ended, status);
  }

  tester::VirtualLoop loop;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Virtual, EventLoopContract, VirtualLoopUnderTest);

TEST(VirtualLoop, RunUntilStopsWhereTheProgramEndedAndReturnsItsStatus) {
  tester::VirtualLoop loop;
  bool resumed = false;
  loop.At(0.1, [&] {
    loop.At(0.2, [&] { loop.EndProgram(7); });
    while (loop.Now() < 1.0) loop.ProcessPendingEvents(1.0 - loop.Now());
    resumed = true;
  });
  EXPECT_EQ(loop.RunUntil(5.0), 7);
  EXPECT_FALSE(resumed);
  EXPECT_DOUBLE_EQ(loop.Now(), 0.2);
  EXPECT_EQ(loop.ExitStatus(), 7);
}

}  // namespace
}  // namespace morvil::testing
