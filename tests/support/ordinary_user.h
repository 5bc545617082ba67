// Runs a piece of a test with an ordinary user's rights, so the refusals an
// operator without privileges meets can be checked from a test run as root,
// without ever holding a privilege that would reach a port.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace morvil::testing {

// The ordinary user a test run as root becomes, and the owner it gives the
// files that must be another user's: nobody.
inline constexpr unsigned kNobody = 65534;

struct OrdinaryUserRun {
  bool ran = false;                  // false: skipped, see skipReason
  std::string skipReason;
  std::vector<std::string> results;  // what the body returned
};

// In a forked child: as root it drops to kNobody's uid and gid with no
// supplementary groups; as anyone else it stays who it is. Either way the
// body runs only once the child provably is not root and has no
// CAP_SYS_RAWIO. A child killed by a signal fails the calling test. On
// Windows, where the tests run without the administrator's rights, the body
// runs right here.
OrdinaryUserRun AsOrdinaryUser(const std::function<std::vector<std::string>()>& body);

// The same for a body that returns one number (an error number, or which
// check failed). A child that could not run it fails the calling test and
// gives -1.
int AsOrdinaryUser(const std::function<int()>& body);

}  // namespace morvil::testing
