#include "station/text_safety.h"

#include <cstdint>
#include <cstdio>
#include <functional>

namespace morvil::station {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Calls `emit` with each well-formed sequence and its code point, or with
// the replacement for a byte that belongs to none.
void ForEachCodePoint(std::string_view text,
                      const std::function<void(std::string_view, char32_t)>& emit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1F;
      min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
      min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
      min = 0x10000;
    }
    bool ok = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!ok) {
      emit(kReplacement, 0xFFFD);
      ++i;
      continue;
    }
    emit(text.substr(i, length), cp);
    i += length;
  }
}

std::string Hex(char32_t cp, const char* format) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(cp));
  return buffer;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](std::string_view bytes, char32_t) { out += bytes; });
  return out;
}

std::string XmlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](std::string_view bytes, char32_t cp) {
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp != 0xFFFE &&
                                                                 cp != 0xFFFF);
    out += allowed ? std::string(bytes) : Hex(cp, "#x%02X");
  });
  return out;
}

std::string PrintableLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](std::string_view bytes, char32_t cp) {
    const bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
    out += control ? Hex(cp, "\\x%02X") : std::string(bytes);
  });
  return out;
}

}  // namespace morvil::station
