// Ways to make a file read-only or to act as an ordinary user, and another
// program's hold on a file, for the profile tests; with the scratch folders,
// the recording box and the error numbers every test shares.
#pragma once

#include "support/platform_errors.h"
#include "support/recording_dialogs.h"
#include "support/scratch_folder.h"

#ifdef _WIN32
#include <windows.h>
// <windows.h> makes macros of these names; the code under test has its own.
#undef ReplaceFile
#undef MessageBox
#else
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace profile_test {

// The error number a file access failed with; 0 when it did not fail.
inline int CodeOf(const std::optional<morvil::Error>& error) { return error ? error->code : 0; }
template <class T>
int CodeOf(const morvil::Result<T>& result) {
  return result ? 0 : result.error().code;
}

#ifdef _WIN32
inline bool IsRoot() { return false; }
#else
inline bool IsRoot() { return ::geteuid() == 0; }
#endif

#ifndef _WIN32
inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}
#endif

// Read-only the platform's way: no write bits, or the read-only attribute.
inline bool MakeReadOnly(const std::string& path) {
#ifdef _WIN32
  return ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY) != 0;
#else
  return ::chmod(path.c_str(), 0444) == 0;
#endif
}

// Lets the ordinary user of AsOrdinaryUser into a folder of root's.
inline bool OpenToOrdinaryUser(const std::string& folder) {
#ifdef _WIN32
  static_cast<void>(folder);
  return true;
#else
  return ::chmod(folder.c_str(), 0777) == 0;
#endif
}

// Runs body with the rights of an ordinary user: as root in a child that
// has become nobody, otherwise right here. Returns what body returns (keep
// it below 250); 250 and up mean the child could not be set up.
inline int AsOrdinaryUser(const std::function<int()>& body) {
#ifdef _WIN32
  return body();
#else
  if (!IsRoot()) return body();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return 251;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(250);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 252;
  return WEXITSTATUS(status);
#endif
}

#ifdef _WIN32
// Another program's handle on a file, sharing with others only what share
// allows.
class OtherProgramsHandle {
 public:
  OtherProgramsHandle(const std::string& path, DWORD share)
      : handle_(::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~OtherProgramsHandle() {
    if (IsOpen()) ::CloseHandle(handle_);
  }
  OtherProgramsHandle(const OtherProgramsHandle&) = delete;
  OtherProgramsHandle& operator=(const OtherProgramsHandle&) = delete;
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};
#endif

}  // namespace profile_test
