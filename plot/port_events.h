// What a diagram is drawn from: the port accesses of a run, read back from a
// trace file or recorded live from the window's own port access.
#pragma once

#include <cstdint>
#include <string>

namespace morvil::plot {

enum class Access { Out, In, Err };

struct PortEvent {
  double ms = 0;  // milliseconds since the start of the run
  Access access = Access::In;
  std::uint16_t port = 0;
  std::uint16_t value = 0;  // the byte written or read; nothing for Err
  std::string why;          // Err only: what failed
};

}  // namespace morvil::plot
