#include "app/privileges.h"

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#endif

namespace morvil::app {

#if defined(__linux__)

namespace {

// Whether any bit is set in one of the capability lines of /proc/self/status.
bool AnyLeft(std::string& which) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    for (const char* field : {"CapPrm:", "CapEff:", "CapAmb:"}) {
      if (line.rfind(field, 0) == 0 && line.find_first_not_of("0 \t", std::strlen(field)) != std::string::npos) {
        which = line;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool RaisedByItsFile() { return getauxval(AT_SECURE) != 0; }

std::optional<Error> DropCapabilities() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, none) != 0) {
    const int err = errno;
    return Error{"capset", err, std::string("capset: ") + std::strerror(err)};
  }
  // Emptying the permitted set empties the ambient one; the call is only
  // there for kernels that would keep it.
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  std::string left;
  if (AnyLeft(left)) return Error{"capabilities", 0, "capabilities remain: " + left};
  return std::nullopt;
}

#else

bool RaisedByItsFile() { return false; }

std::optional<Error> DropCapabilities() { return std::nullopt; }

#endif

}  // namespace morvil::app
