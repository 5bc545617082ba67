// Scratch folders, a recording message box and a way to act as an ordinary
// user, shared by the profile tests.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "profile/dialogs.h"

namespace profile_test {

inline bool IsRoot() { return ::geteuid() == 0; }

// A fresh folder under /tmp, removed with everything in it afterwards.
class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/morvil-profile-XXXXXX";
    if (::mkdtemp(name) != nullptr) path_ = name;
  }
  ~TempFolder() {
    if (path_.empty()) return;
    ::nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) {
          ::remove(p);
          return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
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
    if (DIR* d = ::opendir(folder.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
      }
      ::closedir(d);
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

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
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
}

}  // namespace profile_test
