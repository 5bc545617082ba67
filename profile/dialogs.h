// The modal OK message box, as a seam: the window supplies the real one,
// tests supply a fake that records what would have been shown.
#pragma once

#include <string>
#include <string_view>

namespace morvil::profile {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Modal, OK only, no icon. An empty title means the application's title.
  // Returns once the operator has dismissed it.
  virtual void MessageBox(std::string_view prompt, std::string_view title) = 0;
  // True where the boxes themselves go to standard error (no screen), so a
  // text meant for both is not written there twice.
  virtual bool WritesToStandardError() const { return false; }
};

}  // namespace morvil::profile
