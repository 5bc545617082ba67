#include "ports/backends/tracing_port_io.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

namespace inpout {

namespace {

std::string Hex(unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}

// One event, one line: a message never breaks the trace into extra lines.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

std::string TraceMilliseconds(double milliseconds) {
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, milliseconds, std::chars_format::fixed, 3);
  if (error != std::errc()) return "0.000";
  return std::string(buffer, end);
}

TracingPortIo::Seconds TracingPortIo::SteadySeconds() {
  return [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
}

TracingPortIo::TracingPortIo(PortIo& inner, std::FILE* out, Seconds clock)
    : inner_(&inner), out_(out), clock_(std::move(clock)), start_(clock_()) {}

TracingPortIo::TracingPortIo(std::unique_ptr<PortIo> inner, std::FILE* out, Seconds clock)
    : owned_(std::move(inner)), inner_(owned_.get()), out_(out), clock_(std::move(clock)), start_(clock_()) {}

TracingPortIo::~TracingPortIo() {
  if (out_ != nullptr) std::fclose(out_);
}

void TracingPortIo::Line(const char* kind, std::uint16_t port, const std::string& rest) {
  if (out_ == nullptr) return;
  // The trace only watches: a full disk must not stop the drawers.
  std::fprintf(out_, "%s %s %s %s\n", TraceMilliseconds((clock_() - start_) * 1000.0).c_str(), kind,
               Hex(port, 4).c_str(), rest.c_str());
  std::fflush(out_);
}

std::optional<PortError> TracingPortIo::Open(std::uint16_t port) {
  auto error = inner_->Open(port);
  if (error) Line("err", port, OneLine(error->message));
  return error;
}

ReadResult TracingPortIo::Inp32(std::int16_t port) {
  ReadResult result = inner_->Inp32(port);
  const auto address = static_cast<std::uint16_t>(port);
  std::variant<std::int16_t, std::string> now;
  if (result.ok()) {
    now = result.value;
  } else {
    now = OneLine(result.error->message);
  }
  const auto last = lastRead_.find(address);
  if (last != lastRead_.end() && last->second == now) return result;
  if (result.ok()) {
    Line("in", address, Hex(static_cast<std::uint16_t>(result.value), 2));
  } else {
    Line("err", address, std::get<std::string>(now));
  }
  lastRead_[address] = std::move(now);
  return result;
}

std::optional<PortError> TracingPortIo::Out32(std::int16_t port, std::int16_t value) {
  auto error = inner_->Out32(port, value);
  const auto address = static_cast<std::uint16_t>(port);
  if (error) {
    Line("err", address, OneLine(error->message));
  } else {
    Line("out", address, Hex(static_cast<std::uint16_t>(value), 2));
  }
  return error;
}

std::FILE* OpenTraceFile(const std::string& path, std::string* whyNot) {
#ifdef _WIN32
  std::FILE* file = std::fopen(path.c_str(), "wb");
#else
  std::FILE* file = std::fopen(path.c_str(), "wbe");  // e: not inherited by child processes
#endif
  if (file == nullptr && whyNot != nullptr) {
    const int err = errno;
    *whyNot = "cannot write the trace file " + path + ": " + std::generic_category().message(err);
  }
  return file;
}

}  // namespace inpout
