// The pure text rules of the profile format: no file is touched here, which
// is what lets the fuzzer run them on any bytes.
#include "profile/profile_text.h"

#include <cstddef>

namespace morvil::profile {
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

std::string StoreEntries(std::string text, std::string_view section,
                         const std::vector<Entry>& entries) {
  for (const Entry& e : entries) text = Store(text, section, e.key, e.value);
  return text;
}

std::string StripBrackets(std::string_view name) {
  std::string_view working = name;
  if (!name.empty() && name.front() == '[') working.remove_prefix(1);
  // The test looks at the name as passed in, so "[" alone loses nothing more.
  if (!name.empty() && name.back() == ']' && !working.empty()) {
    working.remove_suffix(1);
  }
  return std::string(working);
}

}  // namespace morvil::profile
