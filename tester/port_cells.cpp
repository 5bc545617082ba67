// PollPorts: both port bytes into the sixteen bit cells, and the port
// accesses of the window, each by the address rule at its own moment.
#include <cstdio>

#include "ports/port_rules.h"
#include "tester/form1.h"

namespace morvil {

namespace {
constexpr std::int16_t kNoReading = 255;
}  // namespace

void Form1::ReportPortProblem(const std::string& key, const std::string& message) {
  // Once per problem: a poll every 200 ms must not stack up message boxes.
  if (!reportedPortProblems_.insert(key).second) return;
  services_.dialogs.MessageBox(message, "");
}

void Form1::StandardError(std::string_view line) {
  if (services_.standardError) {
    services_.standardError(line);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

void Form1::ReportNoPortNumber(const TextBox& address, const std::string& consequence) {
  const std::string& text = address.Text();
  if (inpout::PortAddressFault(text) == inpout::AddressFault::AboveFFFF) {
    ReportPortProblem("address:" + text, "The port address \"" + text + "\" in " + address.Name() +
                                             " is above FFFF; " + consequence);
    return;
  }
  if (!reportedPortProblems_.insert("address:" + address.Name() + ":" + text).second) return;
  StandardError("morvil: the port address \"" + text + "\" in " + address.Name() +
                " does not begin with a hexadecimal digit; " + consequence);
}

std::optional<std::int16_t> Form1::ReadPort(const TextBox& address) {
  const std::optional<std::int16_t> port = inpout::PortNumber(address.Text());
  if (!port) {
    ReportNoPortNumber(address, "the port is not read.");
    return std::nullopt;
  }
  const inpout::ReadResult result = services_.ports.Inp32(*port);
  if (!result.ok()) {
    const std::string hex = inpout::PortHex(static_cast<std::uint16_t>(*port));
    ReportPortProblem("read:" + hex + ":" + result.error->message,
                      "Port " + hex + " could not be read: " + result.error->message);
    return std::nullopt;
  }
  return result.value;
}

void Form1::WriteOutputPort(std::uint8_t value) {
  const std::optional<std::int16_t> port = inpout::PortNumber(Text1.Text());
  if (!port) {
    ReportNoPortNumber(Text1, "nothing is written to any port.");
    return;
  }
  const std::optional<inpout::PortError> error = services_.ports.Out32(*port, value);
  if (error) {
    const std::string hex = inpout::PortHex(static_cast<std::uint16_t>(*port));
    ReportPortProblem("write:" + hex + ":" + error->message,
                      "Port " + hex + " could not be written: " + error->message);
  }
}

void Form1::RefreshCells(std::array<Label, 8>& cells, std::int16_t value) {
  const std::string digits = inpout::ToBinaryString(value);
  for (int i = 0; i < 8; ++i) {
    // Position 8 - i (from 1): bit i of an eight-digit numeral; a longer
    // numeral fills the cells from its first eight digits.
    const std::string cell(1, digits[static_cast<std::size_t>(7 - i)]);
    if (cells[static_cast<std::size_t>(i)].Caption() != cell) {
      cells[static_cast<std::size_t>(i)].SetCaption(cell);  // Label3 raises its change here
    }
  }
}

void Form1::PollPorts() {
  if (const auto out = ReadPort(Text1); out && *out != kNoReading) RefreshCells(Label2, *out);
  if (const auto in = ReadPort(Text4); in && *in != kNoReading) RefreshCells(Label3, *in);
}

}  // namespace morvil
