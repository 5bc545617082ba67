// Traces the program wrote on the simulated board (default wiring: out bits
// 0 and 2, in bits 4 and 5, both ports at 4B8), and one with failures.
#pragma once

namespace morvil::plot::testing {

// Both drawers opened in turn and pushed shut; the automatic finish.
inline constexpr const char* kAutomaticRun =
    "0.266 in 04B8 00\n"
    "401.188 out 04B8 01\n"
    "601.126 in 04B8 10\n"
    "902.017 out 04B8 00\n"
    "2001.988 in 04B8 00\n"
    "2557.470 out 04B8 04\n"
    "2601.062 in 04B8 20\n"
    "3058.274 out 04B8 00\n"
    "4201.813 in 04B8 00\n"
    "4352.749 out 04B8 00\n";

// --sim-fault high-jammed: the H drawer never springs open.
inline constexpr const char* kHighJammed =
    "0.285 in 04B8 00\n"
    "400.982 out 04B8 01\n"
    "600.894 in 04B8 10\n"
    "901.709 out 04B8 00\n"
    "2001.776 in 04B8 00\n"
    "2559.628 out 04B8 04\n"
    "3060.581 out 04B8 00\n"
    "4401.633 out 04B8 04\n"
    "4901.416 out 04B8 00\n";

// --sim-fault low-unplugged: the L sensor reads 1 all the time.
inline constexpr const char* kLowUnplugged =
    "0.241 in 04B8 10\n"
    "400.921 out 04B8 04\n"
    "601.701 in 04B8 30\n"
    "902.059 out 04B8 00\n"
    "2001.340 in 04B8 10\n"
    "4481.052 out 04B8 00\n";

// The input port (4B9 here) fails from the start; a write fails once.
inline constexpr const char* kFailures =
    "0.112 err 04B9 cannot read port 04B9 from /dev/port: Input/output error\n"
    "0.118 in 04B8 00\n"
    "400.410 out 04B8 01\n"
    "900.902 err 04B8 cannot write port 04B8 to /dev/port: Input/output error\n"
    "1400.330 err 04B9 cannot read port 04B9 from /dev/port: Input/output error\n";

}  // namespace morvil::plot::testing
