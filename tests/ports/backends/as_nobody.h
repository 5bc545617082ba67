// Runs a piece of a test in a forked child as an ordinary user, so the
// refusals an operator without privileges meets can be checked from a test
// run as root, without ever holding the privilege that would reach a port.
#pragma once

#if defined(__linux__)

#include <functional>
#include <string>
#include <vector>

namespace morvil_test {

struct ChildRun {
  bool ran = false;                  // false: skipped, see skipReason
  std::string skipReason;
  std::vector<std::string> results;  // what the body returned
};

// As root the child drops to uid/gid 65534 with no supplementary groups;
// as anyone else it stays who it is. Either way the body runs only once the
// child provably has no CAP_SYS_RAWIO. A child killed by a signal fails the
// calling test.
ChildRun RunUnprivileged(const std::function<std::vector<std::string>()>& body);

}  // namespace morvil_test

#endif
