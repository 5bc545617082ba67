// What the file access does the same way on every platform; the replace
// itself is in file_replace_posix.cpp or file_replace_windows.cpp, as the
// build chooses.
#include "profile/profile_file.h"

namespace profile {
namespace {

std::chrono::milliseconds g_lockWait{10000};

}  // namespace

std::chrono::milliseconds LockWait() { return g_lockWait; }
void SetLockWait(std::chrono::milliseconds wait) { g_lockWait = wait; }

std::string ReadFileText(const std::string& path, bool* existed) {
  std::string text;
  const int err = LoadFileText(path, text);
  if (existed != nullptr) *existed = (err == 0);
  return text;
}

}  // namespace profile
