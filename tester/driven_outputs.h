// What the program has driven on each output port, bit by bit, and since
// when: a release solenoid overheats when it is held for seconds, so no bit
// may stay driven past one pulse, whatever the program is waiting in.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace morvil::tester {

class DrivenOutputs {
 public:
  // The longest a bit may stay driven: one release pulse.
  static constexpr double kPulseSeconds = 0.5;

  // A byte was written (or asked to be written: a failed write counts, so
  // that its port is turned off again at the end). A bit that goes from 0
  // to 1 starts its time; a bit that stays 1 keeps the time it began.
  void Written(std::uint16_t port, std::uint8_t value, double now);

  // When the earliest driven bit reaches kPulseSeconds; none when nothing
  // is driven.
  std::optional<double> NextDeadline() const;

  // The writes that end every bit driven for kPulseSeconds or more by now:
  // each such port with those bits cleared and its other bits kept.
  struct Write {
    std::uint16_t port;
    std::uint8_t value;
  };
  std::vector<Write> Overdue(double now) const;

  // Every port that received a non-zero byte, in port order.
  std::vector<std::uint16_t> EverDriven() const;

 private:
  struct Port {
    std::uint8_t value = 0;
    std::array<double, 8> since{};
    bool everDriven = false;
  };
  std::map<std::uint16_t, Port> ports_;
};

}  // namespace morvil::tester
