// The model's texts are UTF-8; Win32 takes UTF-16.
#pragma once

#include "tester/win32/win32_api.h"

#include <string>
#include <string_view>

namespace morvil::tester {

// The first call measures, the second fills. Passing the length means the view needs no
// terminating null and none is counted. Empty text returns early because the API treats a zero
// length as an error.
inline std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// Measures and fills like Wide; `codePage` picks the target encoding, UTF-8 unless the caller
// names another.
inline std::string Narrow(std::wstring_view text, UINT codePage = CP_UTF8) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr,
                      nullptr);
  return narrow;
}

}  // namespace morvil::tester
