/*
 * Runs the body in a forked child that gives up root first, and carries its strings back to the
 * test through a pipe. The child checks its rights, runs the body and sends NUL-ended records; the
 * parent reads to the end, reaps the child and turns the records into results, a skip reason or a
 * test failure. What the body changes in memory stays in the child there, while on Windows it runs
 * in the test's own process.
 */
#include "support/ordinary_user.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace morvil::testing {

#ifdef _WIN32

OrdinaryUserRun AsOrdinaryUser(const std::function<std::vector<std::string>()>& body) {
  OrdinaryUserRun run;
  run.ran = true;
  run.results = body();
  return run;
}

#else

namespace {

constexpr unsigned kCapSysRawio = 17;

bool HasEffectiveRawio() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      const unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
      // The mask is hexadecimal: 0000000000020000 shifted right by 17 gives 1, so the capability
      // is held.
      return (caps >> kCapSysRawio) & 1u;
    }
  }
  return true;  // cannot tell: assume the worst
}

// Records are separated by NUL; the first says "ok" or "skip".
void Send(int fd, const std::vector<std::string>& records) {
  std::string data;
  for (const auto& r : records) {
    data += r;
    data += '\0';
  }
  const char* p = data.data();
  std::size_t left = data.size();
  // A pipe may take only part of the data, so the rest goes out from where the last write stopped.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

[[noreturn]] void Child(int fd, const std::function<std::vector<std::string>()>& body) {
  if (::geteuid() == 0) {
    // Groups go first and the uid last, because without root the other two calls would be refused.
    // Setting the real, effective and saved ids together leaves no root id to switch back to.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      Send(fd, {"skip", "cannot drop to uid " + std::to_string(kNobody) + ": " + std::strerror(errno)});
      ::_exit(0);
    }
  }
  if (::geteuid() == 0 || HasEffectiveRawio()) {
    Send(fd, {"skip", "the child still holds CAP_SYS_RAWIO; refusing to go near a port"});
    ::_exit(0);
  }
  std::vector<std::string> records{"ok"};
  for (auto& r : body()) records.push_back(std::move(r));
  Send(fd, records);
  ::_exit(0);
}

}  // namespace

OrdinaryUserRun AsOrdinaryUser(const std::function<std::vector<std::string>()>& body) {
  OrdinaryUserRun run;
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return run;
  }
  // Whatever waits in the buffers is written once, by this process.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return run;
  }
  if (pid == 0) {
    ::close(fds[0]);
    Child(fds[1], body);
  }
  ::close(fds[1]);
  std::string data;
  char buffer[4096];
  // Reading ends when the child's end of the pipe closes, which needs the parent's own copy closed
  // above. It comes before waitpid because a child with more output than the pipe holds would
  // block in write and never exit.
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the unprivileged child was killed by signal " << WTERMSIG(status);
    return run;
  }

  std::vector<std::string> records;
  std::size_t start = 0;
  // The bytes "ok", NUL, "5", NUL become the records ok and 5; a tail without its NUL is dropped.
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\0') {
      records.push_back(data.substr(start, i - start));
      start = i + 1;
    }
  }
  if (records.empty()) {
    ADD_FAILURE() << "the unprivileged child reported nothing";
    return run;
  }
  if (records[0] == "skip") {
    run.skipReason = records.size() > 1 ? records[1] : "skipped";
    return run;
  }
  run.ran = true;
  run.results.assign(records.begin() + 1, records.end());
  return run;
}

#endif

int AsOrdinaryUser(const std::function<int()>& body) {
  const std::function<std::vector<std::string>()> asText = [&body] {
    return std::vector<std::string>{std::to_string(body())};
  };
  const OrdinaryUserRun run = AsOrdinaryUser(asText);
  if (!run.ran) {
    // Anything but a refusal to run has failed the test already.
    if (!run.skipReason.empty()) ADD_FAILURE() << "cannot run as an ordinary user: " << run.skipReason;
    return -1;
  }
  return std::stoi(run.results.at(0));
}

}  // namespace morvil::testing
