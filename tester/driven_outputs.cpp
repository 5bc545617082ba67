/*
 * Remembers each port's last byte and when each of its set bits rose, and answers the pulse
 * questions from that record alone. Written is the one method that changes it, so Overdue names
 * the same bits again until its caller passes the cleared byte back through Written.
 */
#include "tester/driven_outputs.h"

namespace morvil::tester {

namespace {
// Times are sums of doubles; a bit due exactly now must count as due.
constexpr double kTimeSlack = 1e-9;
}  // namespace

void DrivenOutputs::Written(std::uint16_t port, std::uint8_t value, double now) {
  Port& p = ports_[port];
  for (int bit = 0; bit < 8; ++bit) {
    const unsigned mask = 1u << bit;
    if ((value & mask) != 0 && (p.value & mask) == 0) p.since[static_cast<std::size_t>(bit)] = now;
  }
  // Stored after the loop, which finds rising bits by comparing with the previous byte.
  p.value = value;
  if (value != 0) p.everDriven = true;
}

std::optional<double> DrivenOutputs::NextDeadline() const {
  std::optional<double> next;
  for (const auto& [port, p] : ports_) {
    for (int bit = 0; bit < 8; ++bit) {
      if ((p.value & (1u << bit)) == 0) continue;
      const double due = p.since[static_cast<std::size_t>(bit)] + kPulseSeconds;
      if (!next || due < *next) next = due;
    }
  }
  return next;
}

std::vector<DrivenOutputs::Write> DrivenOutputs::Overdue(double now) const {
  std::vector<Write> writes;
  for (const auto& [port, p] : ports_) {
    unsigned keep = p.value;
    for (int bit = 0; bit < 8; ++bit) {
      const unsigned mask = 1u << bit;
      if ((p.value & mask) != 0 &&
          p.since[static_cast<std::size_t>(bit)] + kPulseSeconds <= now + kTimeSlack) {
        keep &= ~mask;
      }
    }
    // Value 0x05 with bit 0 begun at 1.0 and bit 2 at 1.3: at 1.5 only bit 0 is due, so 0x04 is
    // written.
    if (keep != p.value) writes.push_back({port, static_cast<std::uint8_t>(keep)});
  }
  return writes;
}

std::vector<std::uint16_t> DrivenOutputs::EverDriven() const {
  std::vector<std::uint16_t> ports;
  for (const auto& [port, p] : ports_) {
    if (p.everDriven) ports.push_back(port);
  }
  return ports;
}

}  // namespace morvil::tester
