// Choosing a port backend by name, and finding the first real one that
// works on this machine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/backends/ioperm_io.h"
#include "ports/port_io.h"

namespace inpout {

inline constexpr std::string_view kDevPortBackend = "dev-port";
inline constexpr std::string_view kIopermBackend = "ioperm";
inline constexpr std::string_view kInpout32Backend = "inpout32";
inline constexpr std::string_view kSimulatedBackend = "simulated";

// Where the real backends reach the hardware. The defaults are the real
// places; tests point them at stand-ins.
struct BackendOptions {
  std::string devPortPath = "/dev/port";
  std::string lockdownPath = "/sys/kernel/security/lockdown";
  // Empty: the library matching this build (inpout32.dll or inpoutx64.dll).
  std::string inpoutLibrary;
  // Empty: the kernel's ioperm/iopl and the real inb/outb.
  std::optional<IopermCalls> iopermCalls;
};

// The backend names this build offers, real ones first in the order
// OpenFirstHardwareBackend tries them, "simulated" last.
std::vector<std::string> AvailableBackends();

// A real backend by name; nullptr for "simulated" (the program builds the
// simulated board itself) and for names this build does not offer. Nothing
// is opened yet: call Open() for each port to learn whether it works.
std::unique_ptr<PortIo> MakeHardwareBackend(std::string_view name, const BackendOptions& options = {});

// Open() for each port in turn; the first refusal, if any.
std::optional<PortError> OpenPorts(PortIo& io, const std::vector<std::uint16_t>& ports);

// The first real backend that opens every one of `ports`. When none does:
// nullptr, and `whyNot` (if given) gets one line per backend tried,
// "<name>: <reason>".
std::unique_ptr<PortIo> OpenFirstHardwareBackend(const std::vector<std::uint16_t>& ports, std::string* whyNot,
                                                 const BackendOptions& options = {});

}  // namespace inpout
