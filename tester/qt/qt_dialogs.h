// The modal OK message box over Qt.
#pragma once

#include <QPointer>
#include <QWidget>

#include "profile/dialogs.h"

namespace morvil::tester {

inline constexpr const char* kApplicationTitle = "Morvil";

class QtDialogs : public profile::Dialogs {
 public:
  // The box is centred over the parent when there is one.
  explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }

  // On a platform with no screen (offscreen, minimal) nobody could press OK:
  // the text goes to standard error and the call returns as if OK had been
  // pressed, so a run without a display never hangs.
  void MessageBox(std::string_view prompt, std::string_view title) override;
  bool WritesToStandardError() const override { return Headless(); }

  static bool Headless();

 private:
  QPointer<QWidget> parent_;
};

}  // namespace morvil::tester
