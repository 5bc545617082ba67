// Scratch folders, a recording message box, the platform's error numbers and
// ways to make a file read-only or to act as an ordinary user, shared by the
// profile tests.
#pragma once

#include "support/fresh_folder.h"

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

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "profile/dialogs.h"

namespace profile_test {

// What the profile functions fail with, in the platform's own numbers.
#ifdef _WIN32
inline constexpr int kFolderError = ERROR_ACCESS_DENIED;          // the path is a folder
inline constexpr int kMissingFolderError = ERROR_PATH_NOT_FOUND;  // its folder is not there
inline constexpr int kNotAFolderError = ERROR_PATH_NOT_FOUND;     // a file stands for the folder
inline constexpr int kReadOnlyError = ERROR_ACCESS_DENIED;
#else
inline constexpr int kFolderError = EISDIR;
inline constexpr int kMissingFolderError = ENOENT;
inline constexpr int kNotAFolderError = ENOTDIR;
inline constexpr int kReadOnlyError = EACCES;
#endif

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

// A fresh folder (under /tmp, where the ordinary user can reach it, or the
// user's temporary folder on Windows), removed with everything in it
// afterwards.
class TempFolder {
 public:
  TempFolder() {
#ifdef _WIN32
    const std::filesystem::path base = std::filesystem::temp_directory_path();
#else
    const std::filesystem::path base = "/tmp";
#endif
    path_ = morvil_test_support::MakeFreshFolder(base, "morvil-profile",
                                                 std::filesystem::perms::owner_all)
                .string();
  }
  ~TempFolder() {
    std::error_code ignored;
#ifdef _WIN32
    // A read-only file cannot be deleted there.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
#endif
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const {
    return path_ + "/" + std::string(name);
  }

  // Names in the folder, so a test can see that no temporary file stayed.
  std::set<std::string> Entries() const { return EntriesOf(path_); }

  static std::set<std::string> EntriesOf(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(folder, ignored)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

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

class RecordingDialogs : public morvil::Dialogs {
 public:
  void MessageBox(std::string_view prompt, std::string_view title) override {
    prompts.emplace_back(prompt);
    titles.emplace_back(title);
  }
  std::vector<std::string> prompts;
  std::vector<std::string> titles;
};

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
