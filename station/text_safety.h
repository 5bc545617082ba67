// Texts from outside (the station, unit and operator given on the command
// line, messages with paths in them) made fit for the formats they go into.
#pragma once

#include <string>
#include <string_view>

namespace morvil::station {

// Valid UTF-8: each byte that does not start or continue a well-formed
// sequence becomes U+FFFD. Well-formed text comes back unchanged.
std::string ValidUtf8(std::string_view text);

// Valid UTF-8 with only the characters XML 1.0 allows: every other one (the
// control characters but tab, line feed and carriage return; U+FFFE, U+FFFF)
// is written as the text "#xNN", which XML has no other way to carry.
std::string XmlCharacters(std::string_view text);

// One line for a terminal: valid UTF-8, control characters as "\xNN".
std::string PrintableLine(std::string_view text);

}  // namespace morvil::station
