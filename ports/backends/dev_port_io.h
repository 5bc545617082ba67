// Port access through the Linux /dev/port device: byte N of the device is
// I/O port N.
#pragma once

#if defined(__linux__)

#include <string>

#include "ports/backends/backend_names.h"
#include "ports/backends/raw_access_advice.h"
#include "ports/port_io.h"

namespace morvil::ports {

class DevPortIo final : public PortIo {
 public:
  // Nothing is opened here: the device is opened on Open() or the first
  // access, so a missing device is reported where the caller can show it.
  explicit DevPortIo(std::string devicePath = "/dev/port",
                     std::string lockdownPath = kKernelLockdownPath);
  ~DevPortIo() override;
  DevPortIo(const DevPortIo&) = delete;
  DevPortIo& operator=(const DevPortIo&) = delete;

  std::string Name() const override { return std::string(kDevPortBackend); }
  std::optional<Error> Open(std::uint16_t port) override;
  ReadResult Inp32(std::int16_t port) override;
  std::optional<Error> Out32(std::int16_t port, std::int16_t value) override;

 private:
  std::optional<Error> EnsureOpen();
  Error Failure(const std::string& what, int err) const;

  std::string devicePath_;
  std::string lockdownPath_;
  int fd_ = -1;
};

}  // namespace morvil::ports

#endif
