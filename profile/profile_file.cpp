#include "profile/profile_file.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
// <windows.h> names its own ReplaceFile as a macro; ours must keep its name.
#undef ReplaceFile
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <thread>
#include <vector>

namespace profile {
namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return TrimRight(s);
}

// ASCII only: bytes of other code pages compare exactly, whatever the
// locale says.
constexpr char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// One line of the file: [begin, end) is its text, [end, next) its line end
// (empty only for a last line without one).
struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t next = 0;
};

Line LineAt(std::string_view text, std::size_t pos) {
  const std::size_t e = text.find_first_of("\r\n", pos);
  if (e == npos) return {pos, text.size(), text.size()};
  std::size_t n = e + 1;
  if (text[e] == '\r' && n < text.size() && text[n] == '\n') ++n;
  return {pos, e, n};
}

// Editors that save UTF-8 may put a byte-order mark first; it must not hide
// the first header. It stays in the file.
std::size_t BodyStart(std::string_view text) {
  return text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

enum class Kind { Other, Header, Key };

struct Parsed {
  Kind kind = Kind::Other;
  std::string_view name;
  std::size_t afterEquals = 0;  // key lines: offset just past the "="
};

Parsed Parse(std::string_view content) {
  std::size_t i = 0;
  while (i < content.size() && IsBlank(content[i])) ++i;
  if (i == content.size() || content[i] == ';') return {};
  if (content[i] == '[') {
    const std::size_t close = content.rfind(']');
    if (close != npos && close > i) {
      return {Kind::Header, Trim(content.substr(i + 1, close - i - 1)), 0};
    }
  }
  const std::size_t eq = content.find('=', i);
  if (eq == npos) return {};
  return {Kind::Key, Trim(content.substr(i, eq - i)), eq + 1};
}

std::string_view Cut(std::string_view s) {
  return s.substr(0, kMaxValueLength);
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') &&
      v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// The line end that new lines get: the file's first one, CRLF when it has
// none.
std::string_view LineEndOf(std::string_view text) {
  const std::size_t e = text.find_first_of("\r\n");
  if (e == npos) return "\r\n";
  if (text[e] == '\n') return "\n";
  if (e + 1 < text.size() && text[e + 1] == '\n') return "\r\n";
  return "\r";
}

// Where a section's lines are, as a write needs to know it.
struct SectionScan {
  bool found = false;
  bool keyFound = false;
  Line keyLine;         // the key's own line, when keyFound
  std::size_t afterEquals = 0;
  Line lastLine;        // the last key of the section, or its header
};

SectionScan Scan(std::string_view text, std::string_view section,
                 std::string_view key) {
  SectionScan scan;
  bool inSection = false;
  for (std::size_t pos = BodyStart(text); pos < text.size();) {
    const Line line = LineAt(text, pos);
    pos = line.next;
    const Parsed p = Parse(text.substr(line.begin, line.end - line.begin));
    if (p.kind == Kind::Header) {
      // Only the first section of that name counts.
      if (inSection) break;
      if (SameName(p.name, section)) {
        inSection = scan.found = true;
        scan.lastLine = line;
      }
    } else if (inSection && p.kind == Kind::Key) {
      if (SameName(p.name, key)) {
        scan.keyFound = true;
        scan.keyLine = line;
        scan.afterEquals = p.afterEquals;
        return scan;
      }
      scan.lastLine = line;
    }
  }
  return scan;
}

}  // namespace

std::string LookUp(std::string_view fileText, std::string_view section,
                   std::string_view key, std::string_view defaultText) {
  const std::string_view wantSection = Trim(section);
  const std::string_view wantKey = Trim(key);
  bool inSection = false;
  for (std::size_t pos = BodyStart(fileText); pos < fileText.size();) {
    const Line line = LineAt(fileText, pos);
    pos = line.next;
    const std::string_view content =
        fileText.substr(line.begin, line.end - line.begin);
    const Parsed p = Parse(content);
    if (p.kind == Kind::Header) {
      if (inSection) break;
      inSection = SameName(p.name, wantSection);
    } else if (inSection && p.kind == Kind::Key && SameName(p.name, wantKey)) {
      return std::string(Cut(Unquote(Trim(content.substr(p.afterEquals)))));
    }
  }
  return std::string(Cut(TrimRight(defaultText)));
}

std::string Store(std::string_view fileText, std::string_view section,
                  std::string_view key, std::string_view value) {
  const SectionScan scan = Scan(fileText, Trim(section), Trim(key));
  const std::string_view eol = LineEndOf(fileText);
  std::string out;
  out.reserve(fileText.size() + section.size() + key.size() + value.size() + 8);

  if (scan.keyFound) {
    // The blanks after "=" stay, unless the value brings blanks of its own:
    // saving the same value again must give the same bytes.
    std::size_t from = scan.keyLine.begin + scan.afterEquals;
    if (value.empty() || !IsBlank(value.front())) {
      while (from < scan.keyLine.end && IsBlank(fileText[from])) ++from;
    }
    out.append(fileText.substr(0, from));
    out.append(value);
    out.append(fileText.substr(scan.keyLine.end));
    return out;
  }

  if (scan.found) {
    const std::size_t at = scan.lastLine.next;
    out.append(fileText.substr(0, at));
    if (scan.lastLine.end == scan.lastLine.next) out.append(eol);
    out.append(key).append("=").append(value).append(eol);
    out.append(fileText.substr(at));
    return out;
  }

  out.append(fileText);
  if (!out.empty() && out.back() != '\n' && out.back() != '\r') out.append(eol);
  out.append("[").append(section).append("]").append(eol);
  out.append(key).append("=").append(value).append(eol);
  return out;
}

// --- shared by both platforms ----------------------------------------------

namespace {

std::chrono::milliseconds g_lockWait{10000};

// The text after the batch: each entry stored in turn, as key-by-key
// writes would leave it.
std::string Apply(std::string text, std::string_view section,
                  const std::vector<Entry>& entries) {
  for (const Entry& e : entries) text = Store(text, section, e.key, e.value);
  return text;
}

}  // namespace

std::chrono::milliseconds LockWait() { return g_lockWait; }
void SetLockWait(std::chrono::milliseconds wait) { g_lockWait = wait; }

std::string ReadFileText(const std::string& path, bool* existed) {
  std::string text;
  const int err = LoadFileText(path, text);
  if (existed != nullptr) *existed = (err == 0);
  return text;
}

#ifndef _WIN32

const int kNotRegularError = EINVAL;
const int kTooLargeError = EFBIG;
const int kLockTimeoutError = EWOULDBLOCK;

std::string DescribeFileError(const std::string& path, int err) {
  std::string text = path + ": ";
  if (err == kNotRegularError) {
    text += "not a regular file (a FIFO, device or socket), so it is not used";
  } else if (err == kTooLargeError) {
    text += std::strerror(err);
    text += " (over " + std::to_string(kMaxFileSize / (1024 * 1024)) + " MB), so it is not used";
  } else if (err == kLockTimeoutError) {
    text += "another program kept the file locked";
  } else {
    text += std::strerror(err);
  }
  return text;
}

namespace {

// Opening never blocks (a FIFO without writer, a device) and never makes a
// terminal ours.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// What kind of file may be read or replaced: a regular one of sane size.
int CheckKind(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return kNotRegularError;
  return 0;
}

// Reads an open regular file whole, up to the cap, also when it grows while
// being read.
int ReadAll(int fd, const struct stat& st, std::string& text) {
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kMaxFileSize) {
    return kTooLargeError;
  }
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (text.size() + static_cast<std::size_t>(n) > kMaxFileSize) return kTooLargeError;
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder that anyone may write to and where only owners may delete (a
// shared temporary folder): there a file of someone else's was planted,
// and neither our read-modify-write nor a link may go through it.
bool SharedFolder(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
}

// Someone else's link there would send our write into a file of their
// choosing. Such a link is refused, as the kernel's protected_symlinks rule
// does for open(); rename() on the resolved path would bypass that rule.
bool MayFollow(const std::string& link, const struct stat& linkStat) {
  struct stat folder {};
  if (::stat(FolderOf(link).c_str(), &folder) != 0) return false;
  if (!SharedFolder(folder)) return true;
  return linkStat.st_uid == ::geteuid() || linkStat.st_uid == folder.st_uid;
}

// The path that a write of path lands on: symbolic links of the last
// component followed, as opening the file would follow them. A dangling
// link resolves to the file it names, which the write then creates.
int ResolveTarget(const std::string& path, std::string& target) {
  std::string p = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      break;
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (hops == 40) return ELOOP;
    if (!MayFollow(p, st)) return EACCES;
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) return errno;
    std::string next(buf.data(), static_cast<std::size_t>(n));
    if (next.empty()) return ENOENT;
    p = next.front() == '/' ? next : FolderOf(p) + "/" + next;
  }
  target = p;
  return 0;
}

// The advisory lock of one file, held while it lives. The lock file is
// removed again by its holder, so none is left beside the file; a waiter
// that locked a lock file just removed tries again with the new one.
class FileLock {
 public:
  int Take(const std::string& lockPath) {
    const auto deadline = std::chrono::steady_clock::now() + LockWait();
    for (;;) {
      int fd = ::open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | kOpenFlags);
      // Someone else's lock file in a shared folder: reading is enough to
      // lock it, and nothing is ever written into it.
      if (fd < 0 && errno == EACCES) fd = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | kOpenFlags);
      if (fd < 0 && errno == ENOENT) {
        fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, 0644);
        if (fd < 0 && errno == EEXIST) {
          if (std::chrono::steady_clock::now() >= deadline) return kLockTimeoutError;
          continue;
        }
        // Others must be able to open it for their lock as well.
        if (fd >= 0) ::fchmod(fd, 0644);
      }
      if (fd < 0) return errno == ELOOP ? kNotRegularError : errno;
      fd_.Reset(fd);
      struct stat held {};
      if (::fstat(fd, &held) != 0) return errno;
      if (!S_ISREG(held.st_mode)) return kNotRegularError;
      for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) return errno;
        if (std::chrono::steady_clock::now() >= deadline) return kLockTimeoutError;
        ::usleep(2000);
      }
      struct stat now {};
      if (::lstat(lockPath.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
          now.st_ino == held.st_ino) {
        path_ = lockPath;
        return 0;
      }
      fd_.Reset();
      if (std::chrono::steady_clock::now() >= deadline) return kLockTimeoutError;
    }
  }
  ~FileLock() {
    // Removed while still held, so no one can lock this one afterwards and
    // believe it theirs. In a shared folder someone else's stays.
    if (!path_.empty()) ::unlink(path_.c_str());
  }

 private:
  Fd fd_;
  std::string path_;
};

mode_t CurrentUmask() {
  // umask can only be read by setting it; everything here runs on the one
  // user-interface thread.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

constexpr std::string_view kTempLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// ".<name>.XXXXXX", the pattern of our temporary files.
std::string TempPrefix(const std::string& name) { return "." + name.substr(0, 200) + "."; }

bool IsOurTemp(std::string_view entry, const std::string& prefix) {
  if (entry.size() != prefix.size() + 6 || entry.substr(0, prefix.size()) != prefix) return false;
  for (char c : entry.substr(prefix.size())) {
    if (kTempLetters.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Under the lock no other writer is under way, so a temporary file of ours
// can only be one that a killed writer left.
void RemoveStaleTemps(const std::string& folder, const std::string& name) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const std::string prefix = TempPrefix(name);
  const int dirFd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (!IsOurTemp(e->d_name, prefix)) continue;
    struct stat st {};
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid()) {
      ::unlinkat(dirFd, e->d_name, 0);
    }
  }
  ::closedir(dir);
}

std::string RandomSuffix() {
  static std::mt19937_64 gen;
  static pid_t seededFor = 0;
  if (seededFor != ::getpid()) {
    // Seeded again in a child process, so that it does not try the names
    // its parent tried.
    std::random_device entropy;
    seededFor = ::getpid();
    gen.seed((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy() ^ static_cast<std::uint64_t>(seededFor));
  }
  std::string s;
  for (int i = 0; i < 6; ++i) s.push_back(kTempLetters[gen() % kTempLetters.size()]);
  return s;
}

// An unnamed file in folder when the system offers one (it vanishes by
// itself if we are killed), else a named one; `temp` is set to its name
// once it has one.
int CreateTemp(const std::string& folder, const std::string& name, mode_t mode, Fd& fd,
               std::string& temp, bool& unnamed) {
#ifdef O_TMPFILE
  fd.Reset(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (fd.ok()) {
    unnamed = true;
    return 0;
  }
#endif
  unnamed = false;
  temp = folder + "/" + TempPrefix(name) + "XXXXXX";
  fd.Reset(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.ok()) {
    const int err = errno;
    temp.clear();
    return err;
  }
  return 0;
}

// Gives the unnamed file a name beside its target, just for the rename.
int NameTemp(const Fd& fd, const std::string& folder, const std::string& name,
             std::string& temp) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = folder + "/" + TempPrefix(name) + RandomSuffix();
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == ENOENT &&
        ::linkat(fd.get(), "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) == 0) {
      return 0;
    }
    if (errno != EEXIST) {
      const int err = errno;
      temp.clear();
      return err;
    }
  }
  temp.clear();
  return EEXIST;
}

// The replace itself, with the lock held and the target resolved.
int WriteReplacement(const std::string& target, const struct stat* old, std::string_view text) {
  const std::string name = NameOf(target);
  if (name.empty()) return EISDIR;
  const std::string folder = FolderOf(target);
  RemoveStaleTemps(folder, name);

  const mode_t mode = old != nullptr ? (old->st_mode & 07777) : (0666 & ~CurrentUmask());
  Fd fd;
  std::string temp;
  bool unnamed = false;
  if (const int err = CreateTemp(folder, name, mode, fd, temp, unnamed)) return err;
  const auto fail = [&](int err) {
    fd.Reset();
    if (!temp.empty()) ::unlink(temp.c_str());
    return err;
  };

  if (old != nullptr && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
    // Root editing someone else's file keeps its owner. Anyone else cannot
    // give a file away, and that is no reason to refuse the write.
    const int ignored = ::fchown(fd.get(), old->st_uid, old->st_gid);
    static_cast<void>(ignored);
  }
  if (::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (const int err = WriteAll(fd.get(), text)) return fail(err);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (!unnamed && ::close(fd.Release()) != 0) return fail(errno);
  // From here until the rename the new file has a name of its own; only a
  // kill in that instant leaves it, for the next write to remove.
  if (unnamed) {
    if (const int err = NameTemp(fd, folder, name, temp)) return fail(err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  fd.Reset();  // written and synced already: how the close goes changes nothing

  // The new file is in place; a folder that cannot be synced does not undo
  // that, so the result stays a success.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return 0;
}

// needOld: the old text is read into `old` (a file that cannot be read is
// a failure); otherwise only its kind and rights are checked.
int LockedRewrite(const std::string& path, bool needOld,
                  const std::function<int(const std::string& old, std::string& out)>& make) {
  if (path.empty()) return ENOENT;
  std::string target;
  if (const int err = ResolveTarget(path, target)) return err;
  const std::string name = NameOf(target);
  if (name.empty()) return EISDIR;
  const std::string folder = FolderOf(target);

  FileLock lock;
  if (const int err = lock.Take(folder + "/." + name.substr(0, 200) + ".lock")) return err;

  struct stat folderStat {};
  if (::stat(folder.c_str(), &folderStat) != 0) return errno;
  struct stat old {};
  bool exists = false;
  std::string oldText;
  // A device is not even opened: opening some does something by itself.
  if (::lstat(target.c_str(), &old) == 0) {
    if (const int err = CheckKind(old)) return S_ISLNK(old.st_mode) ? kNotRegularError : err;
  } else if (errno != ENOENT) {
    return errno;
  }
  Fd in(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | kOpenFlags));
  if (in.ok()) {
    if (::fstat(in.get(), &old) != 0) return errno;
    exists = true;
  } else if (errno == ELOOP) {
    return kNotRegularError;  // a link put there since it was resolved
  } else if (errno == ENOENT) {
    // Nothing there yet.
  } else if (needOld || ::lstat(target.c_str(), &old) != 0) {
    return errno;
  } else {
    exists = true;  // there, but not ours to read: replacing it is asked below
  }
  if (exists) {
    if (const int err = CheckKind(old)) return err;
    if (SharedFolder(folderStat) && old.st_uid != ::geteuid()) return EACCES;
    // rename() would replace even a read-only file: ask first. Root passes
    // access() on any file, so a file without a single write bit counts as
    // read-only for root too, as the operator who made it so meant.
    if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    if (needOld && in.ok()) {
      if (const int err = ReadAll(in.get(), old, oldText)) return err;
    }
  }
  in.Reset();

  std::string text;
  if (const int err = make(oldText, text)) return err;
  if (text.size() > kMaxFileSize) return kTooLargeError;
  return WriteReplacement(target, exists ? &old : nullptr, text);
}

}  // namespace

int LoadFileText(const std::string& path, std::string& text) {
  text.clear();
  try {
    // A device is not even opened: opening some (a tape, a terminal) does
    // something by itself.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (const int err = CheckKind(st)) return err;
    const Fd fd(::open(path.c_str(), O_RDONLY | kOpenFlags));
    if (!fd.ok()) return errno;
    if (::fstat(fd.get(), &st) != 0) return errno;
    int err = CheckKind(st);
    if (err == 0) err = ReadAll(fd.get(), st, text);
    if (err != 0) text.clear();
    return err;
  } catch (const std::bad_alloc&) {
    text.clear();
    text.shrink_to_fit();
    return ENOMEM;
  }
}

int ReplaceFile(const std::string& path, std::string_view text) {
  try {
    return LockedRewrite(path, false, [&](const std::string&, std::string& out) {
      out.assign(text);
      return 0;
    });
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

int UpdateFile(const std::string& path, std::string_view section,
               const std::vector<Entry>& entries) {
  try {
    return LockedRewrite(path, true, [&](const std::string& old, std::string& out) {
      out = Apply(old, section, entries);
      return 0;
    });
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

#else  // _WIN32

const int kNotRegularError = ERROR_BAD_FILE_TYPE;
const int kTooLargeError = ERROR_FILE_TOO_LARGE;
const int kLockTimeoutError = ERROR_LOCK_VIOLATION;

// Paths are 8-bit text in the system code page, as the profile functions of
// the system take them; the wide calls get them converted from that code
// page. Failures are the system's last-error codes.
namespace {

int LastError() { return static_cast<int>(::GetLastError()); }

std::string SystemText(int err) {
  char* buffer = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = n > 0 && buffer != nullptr ? std::string(buffer, n) : "error " + std::to_string(err);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

int Widen(const std::string& path, std::wstring& wide) {
  wide.clear();
  const int size = static_cast<int>(path.size());
  const int n = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(), size,
                                      nullptr, 0);
  if (n <= 0) return LastError();
  wide.resize(static_cast<std::size_t>(n));
  ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(), n);
  return 0;
}

// The temporary file goes into the file's folder, named in full.
int FullPath(const std::wstring& path, std::wstring& full) {
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return LastError();
  full.assign(n, L'\0');
  n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0) return LastError();
  if (n >= full.size()) return ERROR_FILENAME_EXCED_RANGE;
  full.resize(n);
  return 0;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::size_t NameAt(const std::wstring& target) {
  std::size_t nameAt = target.size();
  while (nameAt > 0 && !IsSeparator(target[nameAt - 1]) && target[nameAt - 1] != L':') {
    --nameAt;
  }
  return nameAt;
}

// Beside the file, so that the rename stays on its volume; named after it,
// so that one left behind by a crash tells whose it was:
// "<name>.<12 hex digits>.tmp".
std::wstring TemporaryName(const std::wstring& target, unsigned long long seed) {
  const std::size_t nameAt = NameAt(target);
  std::wstring temp = target.substr(0, nameAt) + target.substr(nameAt, 100) + L".";
  for (int shift = 44; shift >= 0; shift -= 4) {
    temp.push_back(L"0123456789abcdef"[(seed >> shift) & 0xF]);
  }
  return temp + L".tmp";
}

// Under the lock no other writer is under way, so a temporary file of ours
// can only be one that a killed writer left.
void RemoveStaleTemps(const std::wstring& target) {
  const std::size_t nameAt = NameAt(target);
  const std::wstring folder = target.substr(0, nameAt);
  const std::wstring prefix = target.substr(nameAt, 100) + L".";
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((folder + prefix + L"*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring entry = found.cFileName;
    if (entry.size() != prefix.size() + 12 + 4 || entry.compare(0, prefix.size(), prefix) != 0 ||
        entry.compare(entry.size() - 4, 4, L".tmp") != 0 ||
        (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      continue;
    }
    bool hex = true;
    for (std::size_t i = prefix.size(); i < prefix.size() + 12; ++i) {
      hex = hex && std::wstring_view(L"0123456789abcdef").find(entry[i]) != std::wstring_view::npos;
    }
    if (hex) ::DeleteFileW((folder + entry).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// The advisory lock of one file: LockFileEx on "<file>.lock". Its last
// holder removes it, which the system allows only while no one else has it
// open.
class FileLock {
 public:
  int Take(const std::wstring& lockPath) {
    const auto deadline = std::chrono::steady_clock::now() + LockWait();
    for (;;) {
      handle_ = ::CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
      if (handle_ != INVALID_HANDLE_VALUE) break;
      const int err = LastError();
      // Being removed by its last holder at this moment.
      if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) ||
          std::chrono::steady_clock::now() >= deadline) {
        return err;
      }
      ::Sleep(2);
    }
    path_ = lockPath;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle_) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle_, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      return kNotRegularError;
    }
    for (;;) {
      OVERLAPPED at{};
      if (::LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        locked_ = true;
        return 0;
      }
      const int err = LastError();
      if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) return err;
      if (std::chrono::steady_clock::now() >= deadline) return kLockTimeoutError;
      ::Sleep(2);
    }
  }
  ~FileLock() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    if (locked_) {
      OVERLAPPED at{};
      ::UnlockFileEx(handle_, 0, 1, 0, &at);
    }
    ::CloseHandle(handle_);
    // Opened alone, with nobody else holding or waiting for it: removed.
    const HANDLE last = ::CreateFileW(path_.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (last != INVALID_HANDLE_VALUE) ::CloseHandle(last);
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool locked_ = false;
  std::wstring path_;
};

// The old file's permissions go onto the new one, as far as this user may
// set them: those it has of its own, and whether it takes those of its
// folder. (The folder's it inherits again by itself.)
void CopyPermissions(const std::wstring& from, HANDLE to) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
    return;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  const SECURITY_INFORMATION inheritance = (control & SE_DACL_PROTECTED)
                                               ? PROTECTED_DACL_SECURITY_INFORMATION
                                               : UNPROTECTED_DACL_SECURITY_INFORMATION;
  ::SetSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | inheritance, nullptr,
                    nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
}

int WriteAll(HANDLE file, std::string_view text) {
  while (!text.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, text.data(), chunk, &written, nullptr)) return LastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    text.remove_prefix(written);
  }
  return 0;
}

// Reads an open file whole: a disk file only, and no more than the cap.
int ReadOpen(HANDLE file, std::string& text) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return kNotRegularError;
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return LastError();
  if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > kMaxFileSize) {
    return kTooLargeError;
  }
  text.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[1 << 14];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) return LastError();
    if (n == 0) return 0;
    if (text.size() + n > kMaxFileSize) return kTooLargeError;
    text.append(buffer, n);
  }
}

int LoadWide(const std::wstring& path, std::string& text) {
  // Callers take ENOENT for a file that is not there yet; the system's code
  // for that is the same number.
  static_assert(ERROR_FILE_NOT_FOUND == ENOENT);
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  const int err = ReadOpen(file, text);
  ::CloseHandle(file);
  if (err != 0) text.clear();
  return err;
}

int LockedRewrite(const std::string& path, bool needOld,
                  const std::function<int(const std::string& old, std::string& out)>& make) {
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  std::wstring given, target;
  if (const int err = Widen(path, given)) return err;
  if (const int err = FullPath(given, target)) return err;
  // A folder is refused before its name is taken for the lock file's.
  const DWORD before = ::GetFileAttributesW(target.c_str());
  if (before != INVALID_FILE_ATTRIBUTES && (before & FILE_ATTRIBUTE_DIRECTORY)) {
    return ERROR_ACCESS_DENIED;
  }
  if (IsSeparator(target.back())) return ERROR_PATH_NOT_FOUND;

  FileLock lock;
  if (const int err = lock.Take(target + L".lock")) return err;

  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists && ::GetLastError() != ERROR_FILE_NOT_FOUND) return LastError();
  std::string oldText;
  if (exists) {
    // Renaming would replace a read-only file too, and a folder is no file:
    // both are refused before anything is written.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
      return ERROR_ACCESS_DENIED;
    }
    // Its security may still deny writing; opening it for writing asks
    // without changing it, and tells a device from a file.
    const HANDLE probe = ::CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return LastError();
    const bool disk = ::GetFileType(probe) == FILE_TYPE_DISK;
    ::CloseHandle(probe);
    if (!disk) return kNotRegularError;
    if (needOld) {
      if (const int err = LoadWide(target, oldText)) return err;
    }
  }

  std::string text;
  if (const int err = make(oldText, text)) return err;
  if (text.size() > kMaxFileSize) return kTooLargeError;
  RemoveStaleTemps(target);

  // CREATE_NEW never opens what is already there, links included, so a
  // name that is taken only costs another try.
  static unsigned counter = 0;
  const unsigned long long base =
      (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32) ^ ::GetTickCount64();
  std::wstring temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = TemporaryName(target, base + (static_cast<unsigned long long>(++counter) << 20));
    file = ::CreateFileW(temp.c_str(), GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD err = ::GetLastError();
      if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || attempt == 99) {
        return static_cast<int>(err);
      }
    }
  }

  const auto fail = [&](int err) {
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    ::DeleteFileW(temp.c_str());
    return err;
  };
  if (exists) CopyPermissions(target, file);
  if (const int err = WriteAll(file, text)) return fail(err);
  if (!::FlushFileBuffers(file)) return fail(LastError());
  const HANDLE written = file;
  file = INVALID_HANDLE_VALUE;
  if (!::CloseHandle(written)) return fail(LastError());

  if (exists) {
    // The new text is a change, so it is marked for archiving.
    constexpr DWORD kKept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (attributes & kKept) {
      ::SetFileAttributesW(temp.c_str(), (attributes & kKept) | FILE_ATTRIBUTE_ARCHIVE);
    }
  }
  if (!::MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(LastError());
  }
  return 0;
}

}  // namespace

std::string DescribeFileError(const std::string& path, int err) {
  std::string text = path + ": ";
  if (err == kNotRegularError) {
    text += "not a regular file (a folder or a device), so it is not used";
  } else if (err == kTooLargeError) {
    text += SystemText(err) + " (over " + std::to_string(kMaxFileSize / (1024 * 1024)) +
            " MB), so it is not used";
  } else if (err == kLockTimeoutError) {
    text += "another program kept the file locked";
  } else {
    text += SystemText(err);
  }
  return text;
}

int LoadFileText(const std::string& path, std::string& text) {
  text.clear();
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  try {
    std::wstring wide;
    if (const int err = Widen(path, wide)) return err;
    return LoadWide(wide, text);
  } catch (const std::bad_alloc&) {
    text.clear();
    text.shrink_to_fit();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

int ReplaceFile(const std::string& path, std::string_view text) {
  try {
    return LockedRewrite(path, false, [&](const std::string&, std::string& out) {
      out.assign(text);
      return 0;
    });
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

int UpdateFile(const std::string& path, std::string_view section,
               const std::vector<Entry>& entries) {
  try {
    return LockedRewrite(path, true, [&](const std::string& old, std::string& out) {
      out = Apply(old, section, entries);
      return 0;
    });
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

#endif  // _WIN32

}  // namespace profile
