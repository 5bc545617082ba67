// A scratch folder per test, made fresh and removed with everything in it,
// and whole-file reads and writes for what the tests put there and find.
#pragma once

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvil::testing {

class ScratchFolder {
 public:
  // Owner: the test's user alone may look inside. Everyone: every user may
  // read and enter it, for a child process that runs as another user.
  enum class Reach { Owner, Everyone };

  // A folder this call made, named prefix-<random>, under /tmp (where every
  // user can reach it, whatever TMPDIR names) or the user's temporary
  // folder on Windows. A name that exists already is someone else's and is
  // never reused.
  explicit ScratchFolder(std::string_view prefix = "morvil-test", Reach reach = Reach::Owner);
  // Removes the folder, also what a test left read-only or locked.
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The folder's path with a separator at its end, as the window keeps its
  // temporary folder.
  std::string WithSeparator() const { return path_.string() + "/"; }
  // The path of an entry, as a string for the functions that take one.
  std::string operator/(std::string_view name) const { return WithSeparator() + std::string(name); }
  // Writes a file into the folder and returns its path.
  std::string Write(std::string_view name, std::string_view bytes) const;
  // The names in the folder, so a test can see that nothing else stayed.
  std::set<std::string> Entries() const;

 private:
  std::filesystem::path path_;
};

// A stream for what a part of the program writes to a FILE*, caught in an
// anonymous temporary file that goes with it, so a test can read it back.
class CaughtStream {
 public:
  CaughtStream() : file_(std::tmpfile()) {}
  ~CaughtStream() {
    if (file_) std::fclose(file_);
  }
  CaughtStream(const CaughtStream&) = delete;
  CaughtStream& operator=(const CaughtStream&) = delete;

  std::FILE* File() const { return file_; }
  // Everything written so far.
  std::string Text() const;

 private:
  std::FILE* file_;
};

// The names in any folder; none when it cannot be read.
std::set<std::string> EntriesOf(const std::filesystem::path& folder);

// A whole file as bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Replaces a file's bytes.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// A profile file's lines without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace morvil::testing
