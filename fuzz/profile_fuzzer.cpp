// Feeds arbitrary bytes to the profile reader and writer and checks what
// must hold for any file: reads stay within 511 characters, a stored key
// reads back, storing it again changes nothing, and other keys keep their
// values.
//
// Input: "section\0key\0value\0" followed by the file text; without three
// NULs the whole input is the file text and the names are fixed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "profile/modINIEdit.h"
#include "profile/profile_text.h"
#include "profile/report.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool SameName(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string ExpectedRead(std::string_view v) {
  v = Trim(v);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v.substr(0, morvil::profile::kMaxValueLength));
}

bool OneLine(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

// Names the format can hold: a key line must not read as a comment, a
// header or a different key.
bool Storable(std::string_view section, std::string_view key, std::string_view value) {
  if (!OneLine(section) || !OneLine(key) || !OneLine(value)) return false;
  if (key.find('=') != std::string_view::npos) return false;
  const std::string_view k = Trim(key);
  return k.empty() || (k.front() != ';' && k.front() != '[');
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "profile_fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view section = "DIOsetup", key = "DioAddress", value = "378";
  std::string_view fields[3];
  std::size_t from = 0;
  int found = 0;
  for (; found < 3; ++found) {
    const std::size_t nul = input.find('\0', from);
    if (nul == std::string_view::npos) break;
    fields[found] = input.substr(from, nul - from);
    from = nul + 1;
  }
  std::string stripped;
  if (found == 3) {
    // The section goes through the bracket rule, as modINIEdit passes it on.
    stripped = morvil::modINIEdit::StripBrackets(fields[0]);
    if (stripped.size() > fields[0].size()) Fail("brackets added");
    section = stripped;
    key = fields[1];
    value = fields[2];
    input.remove_prefix(from);
  }
  const std::string text(input);

  const std::string before = morvil::profile::LookUp(text, section, key, value);
  if (before.size() > morvil::profile::kMaxValueLength) Fail("read longer than 511");
  (void)morvil::profile::SeparatorsFromFormats(text.substr(0, 64), section);

  const std::string after = morvil::profile::Store(text, section, key, value);
  if (!Storable(section, key, value)) return 0;

  if (morvil::profile::LookUp(after, section, key, "\x01") != ExpectedRead(value)) {
    Fail("stored key does not read back");
  }
  if (morvil::profile::Store(after, section, key, value) != after) {
    Fail("storing the same value again changed the file");
  }
  const std::pair<std::string_view, std::string_view> probes[] = {
      {"DIOsetup", "DioAddress"}, {section, "Probe"}, {"Other", key}, {"", key}};
  for (const auto& [s, k] : probes) {
    if (SameName(s, section) && SameName(k, key)) continue;
    if (morvil::profile::LookUp(text, s, k, "\x01") != morvil::profile::LookUp(after, s, k, "\x01")) {
      Fail("another key changed its value");
    }
  }
  return 0;
}
