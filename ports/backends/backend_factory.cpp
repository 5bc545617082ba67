#include "ports/backends/backend_factory.h"

#include "ports/backends/dev_port_io.h"
#include "ports/backends/inpout32_io.h"

namespace inpout {

std::vector<std::string> AvailableBackends() {
  std::vector<std::string> names;
#if defined(__linux__)
  names.emplace_back(kDevPortBackend);
#endif
#if defined(MORVIL_HAVE_IOPERM)
  names.emplace_back(kIopermBackend);
#endif
#ifdef _WIN32
  names.emplace_back(kInpout32Backend);
#endif
  names.emplace_back(kSimulatedBackend);
  return names;
}

std::unique_ptr<PortIo> MakeHardwareBackend(std::string_view name, const BackendOptions& options) {
#if defined(__linux__)
  if (name == kDevPortBackend) return std::make_unique<DevPortIo>(options.devPortPath, options.lockdownPath);
#endif
#if defined(MORVIL_HAVE_IOPERM)
  if (name == kIopermBackend) {
    return std::make_unique<IopermIo>(options.iopermCalls ? *options.iopermCalls : RealIopermCalls(),
                                      options.lockdownPath);
  }
#endif
#ifdef _WIN32
  if (name == kInpout32Backend) {
    return std::make_unique<Inpout32Io>(options.inpoutLibrary.empty() ? std::string(kInpoutLibrary)
                                                                      : options.inpoutLibrary);
  }
#endif
  (void)name;
  (void)options;
  return nullptr;
}

std::optional<PortError> OpenPorts(PortIo& io, const std::vector<std::uint16_t>& ports) {
  for (const std::uint16_t port : ports) {
    if (auto error = io.Open(port)) return error;
  }
  return std::nullopt;
}

std::unique_ptr<PortIo> OpenFirstHardwareBackend(const std::vector<std::uint16_t>& ports, std::string* whyNot,
                                                 const BackendOptions& options) {
  std::string reasons;
  for (const std::string& name : AvailableBackends()) {
    auto io = MakeHardwareBackend(name, options);
    if (!io) continue;
    const auto error = OpenPorts(*io, ports);
    if (!error) return io;
    if (!reasons.empty()) reasons += '\n';
    reasons += name + ": " + error->message;
  }
  if (reasons.empty()) reasons = "this build has no port backend for real hardware";
  if (whyNot != nullptr) *whyNot = reasons;
  return nullptr;
}

}  // namespace inpout
