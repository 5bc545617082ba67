#include "profile/profile_file.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
// <windows.h> names its own ReplaceFile as a macro; ours must keep its name.
#undef ReplaceFile
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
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

#ifndef _WIN32

int LoadFileText(const std::string& path, std::string& text) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      return EISDIR;
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
      text.reserve(static_cast<std::size_t>(st.st_size));
    }
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      text.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      text.clear();
      return err;
    }
  }
  ::close(fd);
  return 0;
}

#endif  // !_WIN32

std::string ReadFileText(const std::string& path, bool* existed) {
  std::string text;
  const int err = LoadFileText(path, text);
  if (existed != nullptr) *existed = (err == 0);
  return text;
}

#ifndef _WIN32

namespace {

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

// In a sticky folder that anyone may write to (a shared temporary folder),
// a link planted by someone else would send our write into a file of their
// choosing. Such a link is refused, as the kernel's protected_symlinks rule
// does for open(); rename() on the resolved path would bypass that rule.
bool MayFollow(const std::string& link, const struct stat& linkStat) {
  struct stat folder {};
  if (::stat(FolderOf(link).c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  if (!shared) return true;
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

}  // namespace

int ReplaceFile(const std::string& path, std::string_view text) {
  if (path.empty()) return ENOENT;
  std::string target;
  if (const int err = ResolveTarget(path, target)) return err;

  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return errno;
  if (exists) {
    if (S_ISDIR(old.st_mode)) return EISDIR;
    // rename() would replace even a read-only file: ask first. Root passes
    // access() on any file, so a file without a single write bit counts as
    // read-only for root too, as the operator who made it so meant.
    if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      return errno;
    }
  }
  const std::string name = NameOf(target);
  if (name.empty()) return EISDIR;

  const std::string folder = FolderOf(target);
  std::string temp = folder + "/." + name.substr(0, 200) + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;

  const auto fail = [&](int err, bool open) {
    if (open) ::close(fd);
    ::unlink(temp.c_str());
    return err;
  };

  if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Root editing someone else's file keeps its owner. Anyone else cannot
    // give a file away, and that is no reason to refuse the write.
    const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
    static_cast<void>(ignored);
  }
  const mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
  if (::fchmod(fd, mode) != 0) return fail(errno, true);
  if (const int err = WriteAll(fd, text)) return fail(err, true);
  if (::fsync(fd) != 0) return fail(errno, true);
  if (::close(fd) != 0) return fail(errno, false);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno, false);

  // The new file is in place; a folder that cannot be synced does not undo
  // that, so the result stays a success.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return 0;
}

#else  // _WIN32

// Paths are 8-bit text in the system code page, as the profile functions of
// the system take them; the wide calls get them converted from that code
// page. Failures are the system's last-error codes.
namespace {

int LastError() { return static_cast<int>(::GetLastError()); }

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

// Beside the file, so that the rename stays on its volume; named after it,
// so that one left behind by a crash tells whose it was.
std::wstring TemporaryName(const std::wstring& target, unsigned long long seed) {
  std::size_t nameAt = target.size();
  while (nameAt > 0 && !IsSeparator(target[nameAt - 1]) && target[nameAt - 1] != L':') {
    --nameAt;
  }
  std::wstring temp = target.substr(0, nameAt) + target.substr(nameAt, 100) + L".";
  for (int shift = 44; shift >= 0; shift -= 4) {
    temp.push_back(L"0123456789abcdef"[(seed >> shift) & 0xF]);
  }
  return temp + L".tmp";
}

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

}  // namespace

int LoadFileText(const std::string& path, std::string& text) {
  text.clear();
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  std::wstring wide;
  if (const int err = Widen(path, wide)) return err;
  // Callers take ENOENT for a file that is not there yet; the system's code
  // for that is the same number.
  static_assert(ERROR_FILE_NOT_FOUND == ENOENT);
  const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    text.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      const int err = LastError();
      ::CloseHandle(file);
      text.clear();
      return err;
    }
    if (n == 0) break;
    text.append(buffer.data(), n);
  }
  ::CloseHandle(file);
  return 0;
}

int ReplaceFile(const std::string& path, std::string_view text) {
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  std::wstring given, target;
  if (const int err = Widen(path, given)) return err;
  if (const int err = FullPath(given, target)) return err;

  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists && ::GetLastError() != ERROR_FILE_NOT_FOUND) return LastError();
  if (exists) {
    // Renaming would replace a read-only file too, and a folder is no file:
    // both are refused before anything is written.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
      return ERROR_ACCESS_DENIED;
    }
    // Its security may still deny writing; opening it for writing asks
    // without changing it.
    const HANDLE probe = ::CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return LastError();
    ::CloseHandle(probe);
  }
  if (IsSeparator(target.back())) return ERROR_PATH_NOT_FOUND;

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

#endif  // _WIN32

}  // namespace profile
