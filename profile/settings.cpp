#include "profile/settings.h"

namespace morvil::profile {

std::int16_t ParseAutorun(std::string_view text) {
  std::size_t i = 0;
  const auto blank = [&](std::size_t at) {
    return at < text.size() && (text[at] == ' ' || text[at] == '\t');
  };
  while (blank(i)) ++i;
  const std::size_t digitsFrom = i;
  int value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Anything past 2 is out of range however long it goes on.
    if (value <= 2) value = value * 10 + (text[i] - '0');
    ++i;
  }
  if (i == digitsFrom) return 0;
  while (blank(i)) ++i;
  if (i != text.size() || value > 2) return 0;
  return static_cast<std::int16_t>(value);
}

}  // namespace morvil::profile
