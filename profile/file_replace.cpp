// What the file access does the same way on every platform; the replace
// itself is in file_replace_posix.cpp or file_replace_windows.cpp, as the
// build chooses.
#include "profile/profile_file.h"

#include <new>

#include "profile/file_replace_platform.h"

namespace morvil::profile {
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

int ReplaceFile(const std::string& path, std::string_view text) {
  try {
    return detail::LockedRewrite(path, false, [&](const std::string&, std::string& out) {
      out.assign(text);
      return 0;
    });
  } catch (const std::bad_alloc&) {
    return detail::kOutOfMemory;
  }
}

int UpdateFile(const std::string& path, std::string_view section,
               const std::vector<Entry>& entries) {
  try {
    return detail::LockedRewrite(path, true, [&](const std::string& old, std::string& out) {
      out = StoreEntries(old, section, entries);
      return 0;
    });
  } catch (const std::bad_alloc&) {
    return detail::kOutOfMemory;
  }
}

}  // namespace morvil::profile
