// The local date and time as ISO 8601 with the offset from UTC, to the
// millisecond: "2026-12-24T16:40:01.123+01:00".
#pragma once

#include <chrono>
#include <string>

namespace morvil::station {

std::string IsoLocalTime(std::chrono::system_clock::time_point when);
std::string IsoLocalNow();

}  // namespace morvil::station
