// SIGINT and SIGTERM end a run the way closing the window does. The signal
// handler only writes a byte into a socket pair; the event loop reads it and
// runs the shut-down on the user-interface thread, inside a wait if one is
// under way.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace morvil::app {

class ShutdownSignals : public QObject {
 public:
  // Installs the handlers. `shutDown` runs once, for the first signal; a
  // signal that comes while it is under way lets it finish.
  explicit ShutdownSignals(std::function<void()> shutDown, QObject* parent = nullptr);
  ~ShutdownSignals() override;
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

  // False when the socket pair or the handlers could not be set up; the
  // signals then keep their default action.
  bool Installed() const { return installed_; }

 private:
  void OnSignal();

  std::function<void()> shutDown_;
  QSocketNotifier* notifier_ = nullptr;
  bool installed_ = false;
  bool started_ = false;
};

}  // namespace morvil::app
