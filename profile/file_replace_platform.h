// What each platform's file replace gives the shared part: the locked
// read-modify-write itself and the platform's error number for running out
// of memory. Only the profile module's own files include this.
#pragma once

#include <functional>
#include <string>

namespace morvil::profile::detail {

// needOld: the old text is read into `old` (a file that cannot be read is
// a failure); otherwise only its kind and rights are checked.
int LockedRewrite(const std::string& path, bool needOld,
                  const std::function<int(const std::string& old, std::string& out)>& make);

extern const int kOutOfMemory;

}  // namespace morvil::profile::detail
