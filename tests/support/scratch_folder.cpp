/*
 * Creates a randomly named folder for one test, fills and lists it, and takes it down again. The
 * constructor sets path_ only once create_directory has reported a new folder, so the destructor
 * deletes nothing that was there before. The destructor first restores rights from the top
 * downwards and then removes the tree. Clean-up and listing drop their errors, while a constructor
 * that finds no folder throws.
 */
#include "support/scratch_folder.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace morvil::testing {

namespace fs = std::filesystem;

namespace {

fs::path Base() {
#ifdef _WIN32
  return fs::temp_directory_path();
#else
  return "/tmp";
#endif
}

// What the tests took away, given back so that everything can be removed:
// the owner's rights on every folder (a locked one cannot be emptied), and
// on Windows the read-only attribute, which stops a file's deletion there.
// Links are never followed out of the folder.
void GiveBackRights(const fs::path& folder) {
  std::error_code ignored;
  // A folder that cannot be opened yields the end iterator, so the loop is skipped instead of
  // throwing, which matters because the destructor calls this.
  for (fs::directory_iterator it(folder, ignored), end; it != end; it.increment(ignored)) {
    const fs::file_status status = it->symlink_status(ignored);
#ifdef _WIN32
    ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
    if (fs::is_directory(status)) {
      // Rights come before the recursion, since a folder has to be readable and enterable before
      // its entries can be listed.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      GiveBackRights(it->path());
    }
  }
}

}  // namespace

ScratchFolder::ScratchFolder(std::string_view prefix, Reach reach) {
  const fs::perms perms = reach == Reach::Everyone
                              ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec
                              : fs::perms::owner_all;
  const fs::path base = Base();
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::uint64_t n = (std::uint64_t{entropy()} << 32) ^ entropy();
    char suffix[16];
    // The mask keeps 48 bits, which print as exactly 12 hex digits and fit the 16 bytes with their
    // terminator.
    std::snprintf(suffix, sizeof suffix, "%012llx",
                  static_cast<unsigned long long>(n & 0xFFFFFFFFFFFFull));
    const fs::path folder = base / (std::string(prefix) + "-" + suffix);
    // False means the folder exists already, so another name is tried; other failures, such as a
    // missing base, throw at once.
    if (fs::create_directory(folder)) {
      // Set explicitly because the process umask may have narrowed the rights given at creation.
      fs::permissions(folder, perms, fs::perm_options::replace);
      path_ = folder;
      return;
    }
  }
  throw std::runtime_error("no fresh scratch folder in " + base.string());
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  GiveBackRights(path_);
  fs::remove_all(path_, ignored);
}

std::string ScratchFolder::Write(std::string_view name, std::string_view bytes) const {
  const std::string path = *this / name;
  WriteFile(path, bytes);
  return path;
}

std::set<std::string> ScratchFolder::Entries() const { return EntriesOf(path_); }

std::string CaughtStream::Text() const {
  std::string text;
  if (!file_) return text;
  // A stream must be flushed or repositioned between writing and reading. Reading on to the end of
  // the file leaves later writes appending.
  std::fflush(file_);
  std::rewind(file_);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
  return text;
}

std::set<std::string> EntriesOf(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (fs::directory_iterator it(folder, ignored), end; it != end; it.increment(ignored)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // "a\r\nb" read as bytes gives "a" and "b"; a final line end adds no empty line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace morvil::testing
