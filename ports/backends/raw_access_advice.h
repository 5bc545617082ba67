// Plain-words reasons for a refused raw port access on Linux, shared by the
// /dev/port and the ioperm backends.
#pragma once

#include <string>

namespace morvil::ports {

inline constexpr const char* kKernelLockdownPath = "/sys/kernel/security/lockdown";

// The kernel's lockdown mode: the bracketed word of the lockdown file, e.g.
// "none" or "integrity"; empty when the file is absent or unreadable.
std::string KernelLockdownMode(const std::string& lockdownPath);

// What to do about a refused access (EPERM/EACCES), given the lockdown file;
// `needsDeviceWrite` adds the file permission that /dev/port also needs.
std::string RawAccessAdvice(int err, const std::string& lockdownPath, bool needsDeviceWrite);

// "<what>: <strerror> (errno N)".
std::string ErrnoText(const std::string& what, int err);

}  // namespace morvil::ports
