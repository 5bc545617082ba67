// Message boxes for a run without a window: each text goes to a stream
// (standard error), as the window's boxes do on a platform with no screen,
// and the call returns as if OK had been pressed.
#pragma once

#include <cstdio>
#include <string>

#include "profile/dialogs.h"

namespace morvil::station {

class StreamDialogs : public profile::Dialogs {
 public:
  explicit StreamDialogs(std::FILE* stream, std::string applicationTitle)
      : stream_(stream), title_(std::move(applicationTitle)) {}
  void MessageBox(std::string_view prompt, std::string_view title) override {
    const std::string shown = title.empty() ? title_ : std::string(title);
    std::fprintf(stream_, "%s: %.*s\n", shown.c_str(), static_cast<int>(prompt.size()),
                 prompt.data());
    std::fflush(stream_);
  }
  bool WritesToStandardError() const override { return stream_ == stderr; }

 private:
  std::FILE* stream_;
  std::string title_;
};

}  // namespace morvil::station
