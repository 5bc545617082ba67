// The window model is built, and reads its settings, before the pre-flight
// knows which backend it runs on; this is its port access in the meantime,
// handed the backend once the pre-flight has opened it.
#pragma once

#include <memory>
#include <utility>

#include "ports/port_io.h"

namespace morvil::app {

class ChosenPorts final : public ports::PortIo {
 public:
  void Use(std::unique_ptr<ports::PortIo> ports) { ports_ = std::move(ports); }
  bool Chosen() const { return ports_ != nullptr; }

  std::string Name() const override { return ports_ ? ports_->Name() : "none"; }
  std::optional<Error> Open(std::uint16_t port) override {
    return ports_ ? ports_->Open(port) : NotYet();
  }
  ports::ReadResult Inp32(std::int16_t port) override {
    if (ports_) return ports_->Inp32(port);
    ports::ReadResult none;
    none.error = NotYet();
    return none;
  }
  std::optional<Error> Out32(std::int16_t port, std::int16_t value) override {
    return ports_ ? ports_->Out32(port, value) : NotYet();
  }

 private:
  static Error NotYet() { return {"none", "no port backend has been opened", 0}; }

  std::unique_ptr<ports::PortIo> ports_;
};

}  // namespace morvil::app
