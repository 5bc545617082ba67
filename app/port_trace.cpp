#include "app/port_trace.h"

#include <chrono>
#include <map>
#include <utility>

#include "ports/backends/tracing_port_io.h"

namespace morvil::app {

namespace {

double SteadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sits in front of the trace and writes the "in" line for each read that the
// trace leaves out because its byte did not change, so every successful read
// has exactly one line. Both count from the same origin.
class EveryReadTrace final : public inpout::PortIo {
 public:
  EveryReadTrace(std::unique_ptr<inpout::PortIo> ports, std::FILE* file)
      : origin_(SteadyNow()),
        file_(file),
        trace_(std::make_unique<inpout::TracingPortIo>(std::move(ports), file,
                                                       [origin = origin_] { return SteadyNow() - origin; })) {}

  std::string Name() const override { return trace_->Name(); }
  std::optional<inpout::PortError> Open(std::uint16_t port) override { return trace_->Open(port); }
  std::optional<inpout::PortError> Out32(std::int16_t port, std::int16_t value) override {
    return trace_->Out32(port, value);
  }

  inpout::ReadResult Inp32(std::int16_t port) override {
    const inpout::ReadResult result = trace_->Inp32(port);
    const auto address = static_cast<std::uint16_t>(port);
    const auto last = lastGood_.find(address);
    if (!result.ok()) {
      // The trace writes a failure once; the next good read is its line again.
      if (last != lastGood_.end()) lastGood_.erase(last);
      return result;
    }
    if (last != lastGood_.end() && last->second == result.value) {
      std::fprintf(file_, "%s in %04X %02X\n",
                   inpout::TraceMilliseconds((SteadyNow() - origin_) * 1000.0).c_str(), address,
                   static_cast<unsigned>(static_cast<std::uint16_t>(result.value)));
      std::fflush(file_);
    }
    lastGood_[address] = result.value;
    return result;
  }

 private:
  double origin_;
  std::FILE* file_;  // owned by the trace, which outlives every use here
  std::unique_ptr<inpout::TracingPortIo> trace_;
  std::map<std::uint16_t, std::int16_t> lastGood_;
};

}  // namespace

std::unique_ptr<inpout::PortIo> TracePorts(std::unique_ptr<inpout::PortIo> ports, std::FILE* file,
                                           bool everyRead) {
  if (everyRead) return std::make_unique<EveryReadTrace>(std::move(ports), file);
  return std::make_unique<inpout::TracingPortIo>(std::move(ports), file);
}

}  // namespace morvil::app
