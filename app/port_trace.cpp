#include "app/port_trace.h"

#include <utility>

#include "ports/backends/tracing_port_io.h"

namespace morvil::app {

std::unique_ptr<inpout::PortIo> TracePorts(std::unique_ptr<inpout::PortIo> ports, std::FILE* file,
                                           bool everyRead) {
  return std::make_unique<inpout::TracingPortIo>(
      std::move(ports), file, inpout::TracingPortIo::SteadySeconds(),
      everyRead ? inpout::TraceReads::All : inpout::TraceReads::Changes);
}

}  // namespace morvil::app
