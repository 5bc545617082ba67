// A scratch folder per test, removed with everything in it afterwards, and
// open to every user so an unprivileged child can reach files inside it.
#pragma once

#include "support/fresh_folder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace morvil_test {

class TempDir {
 public:
  TempDir() {
    namespace fs = std::filesystem;
    path_ = morvil_test_support::MakeFreshFolder(
        fs::temp_directory_path(), "morvil-backends",
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
            fs::perms::others_read | fs::perms::others_exec);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }

  // Writes `text` to a file in the folder and returns its path.
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name), std::ios::binary) << text;
    return File(name);
  }

 private:
  std::filesystem::path path_;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace morvil_test
