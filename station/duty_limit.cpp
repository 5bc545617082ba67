/*
 * Stands in front of another port and remembers, per port and bit, when the last drive began and
 * ended. Out32 finds the bits that would newly go on, asks FreeAt when they are due, waits if that
 * is still ahead, then writes and lets Note record the byte for the next call.
 */
#include "station/duty_limit.h"

#include <algorithm>

namespace morvil::station {

DutyLimitedPorts::DutyLimitedPorts(ports::PortIo& inner, std::function<double()> clock,
                                   std::function<bool(double)> waitUntil)
    : inner_(inner), clock_(std::move(clock)), waitUntil_(std::move(waitUntil)) {}

double DutyLimitedPorts::FreeAt(std::uint16_t port, std::uint8_t bits) const {
  double free = 0;
  const auto found = ports_.find(port);
  if (found == ports_.end()) return free;
  for (int i = 0; i < 8; ++i) {
    const Bit& b = found->second[static_cast<std::size_t>(i)];
    if ((bits & (1u << i)) == 0 || b.on || !b.endedAt) continue;
    // The latest due time among the bits wins. A bit driven from 10.0 to 10.5 is free at 10.5 + 4
    // * 0.5 = 12.5.
    free = std::max(free, *b.endedAt + kDutyRestFactor * (*b.endedAt - b.since));
  }
  return free;
}

std::optional<Error> DutyLimitedPorts::Out32(std::int16_t port, std::int16_t value) {
  const auto p = static_cast<std::uint16_t>(port);
  auto byte = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) & 0xFF);
  std::uint8_t on = 0;
  for (int i = 0; i < 8; ++i) {
    if (ports_[p][static_cast<std::size_t>(i)].on) on = static_cast<std::uint8_t>(on | (1u << i));
  }
  const auto rising = static_cast<std::uint8_t>(byte & ~on);
  if (rising != 0) {
    const double due = FreeAt(p, rising);
    // A wait given up removes just the rising bits; the rest of the byte is still written. If the
    // wait throws instead, this call writes and notes nothing.
    if (clock_() < due && !waitUntil_(due)) byte = static_cast<std::uint8_t>(byte & ~rising);
  }
  std::optional<Error> error = inner_.Out32(port, byte);
  Note(p, byte, clock_());
  return error;
}

void DutyLimitedPorts::Note(std::uint16_t port, std::uint8_t value, double now) {
  std::array<Bit, 8>& bits = ports_[port];
  for (int i = 0; i < 8; ++i) {
    Bit& b = bits[static_cast<std::size_t>(i)];
    const bool driven = (value & (1u << i)) != 0;
    // Only a change moves the times, so writing the same byte again does not restart a drive.
    if (driven && !b.on) b.since = now;
    if (!driven && b.on) b.endedAt = now;
    b.on = driven;
  }
}

}  // namespace morvil::station
