/*
 * Shows a modal message with an OK button, using the application's title when none is given and no
 * owner if its window is gone.
 */
#include "tester/win32/win32_dialogs.h"

#include <string>

#include "tester/win32/wide_text.h"

namespace morvil::tester {

void Win32Dialogs::MessageBox(std::string_view prompt, std::string_view title) {
  const std::wstring shownTitle = Wide(title.empty() ? std::string_view(kApplicationTitle) : title);
  const HWND owner = owner_ != nullptr && IsWindow(owner_) ? owner_ : nullptr;
  ::MessageBoxW(owner, Wide(prompt).c_str(), shownTitle.c_str(), MB_OK);
}

}  // namespace morvil::tester
