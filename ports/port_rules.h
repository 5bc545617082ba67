// The rules that turn the operator's texts into port numbers and bit sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace inpout {

// Address text -> port number. Blanks, tabs and line feeds anywhere are
// ignored; hex digits are read from the start up to the first non-digit; no
// leading digit reads as port 0. A value above FFFF has no port number: the
// caller must skip the access rather than touch some other port.
std::optional<std::uint16_t> PortAddress(std::string_view text);

// The same as the 16-bit signed pattern that Inp32/Out32 take.
std::optional<std::int16_t> PortNumber(std::string_view text);

// The port as four upper-case hex digits, e.g. "04B8".
std::string PortHex(std::uint16_t port);

// Bit i (0..7) belongs to a bit list when the text contains the digit i.
bool BitInList(std::string_view list, int bit);

// Sum of 2^i over the bits of the list: the drawer's output mask.
std::uint8_t BitMask(std::string_view list);

// Base-2 digits of a whole, non-negative value, padded with zeros on the
// left to at least eight; longer numerals are returned whole.
std::string ToBinaryString(double value);

}  // namespace inpout
