// The modal OK message box over Win32.
#pragma once

#include "tester/win32/win32_api.h"

#include "profile/dialogs.h"

namespace morvil::tester {

inline constexpr const char* kApplicationTitle = "Morvil";

class Win32Dialogs : public profile::Dialogs {
 public:
  explicit Win32Dialogs(HWND owner = nullptr) : owner_(owner) {}
  void SetOwner(HWND owner) { owner_ = owner; }

  // MessageBoxW: OK only, no icon, modal to the owner window. Its own loop
  // delivers the program's timers and one-shots meanwhile.
  void MessageBox(std::string_view prompt, std::string_view title) override;

 private:
  HWND owner_;
};

}  // namespace morvil::tester
