#include "app/shutdown_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace morvil::app {

namespace {

// [0] written by the handler, [1] read by the event loop.
int g_pair[2] = {-1, -1};

extern "C" void OnShutdownSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full socket already holds a wake-up; losing this one changes nothing.
  [[maybe_unused]] const ssize_t n = ::write(g_pair[0], &byte, 1);
  errno = saved;
}

bool SetNonBlockingCloexec(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
         ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

ShutdownSignals::ShutdownSignals(std::function<void()> shutDown, QObject* parent)
    : QObject(parent), shutDown_(std::move(shutDown)) {
  if (g_pair[0] >= 0) return;  // one instance per process
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pair) != 0) {
    g_pair[0] = g_pair[1] = -1;
    return;
  }
  if (!SetNonBlockingCloexec(g_pair[0]) || !SetNonBlockingCloexec(g_pair[1])) {
    ::close(g_pair[0]);
    ::close(g_pair[1]);
    g_pair[0] = g_pair[1] = -1;
    return;
  }
  notifier_ = new QSocketNotifier(g_pair[1], QSocketNotifier::Read, this);
  QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { OnSignal(); });

  struct sigaction action {};
  action.sa_handler = OnShutdownSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  installed_ = ::sigaction(SIGINT, &action, nullptr) == 0 &&
               ::sigaction(SIGTERM, &action, nullptr) == 0;
}

ShutdownSignals::~ShutdownSignals() {
  if (!notifier_) return;
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  delete notifier_;
  notifier_ = nullptr;
  ::close(g_pair[0]);
  ::close(g_pair[1]);
  g_pair[0] = g_pair[1] = -1;
}

void ShutdownSignals::OnSignal() {
  char buffer[16];
  while (::read(g_pair[1], buffer, sizeof buffer) > 0) {
  }
  if (started_) return;
  started_ = true;
  if (shutDown_) shutDown_();
}

}  // namespace morvil::app
