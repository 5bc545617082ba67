// The modal OK box as a fake that records every box instead of showing it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/dialogs.h"

namespace morvil::testing {

class RecordingDialogs : public profile::Dialogs {
 public:
  struct Box {
    std::string prompt, title;
    bool operator==(const Box&) const = default;
  };
  void MessageBox(std::string_view prompt, std::string_view title) override {
    boxes.push_back({std::string(prompt), std::string(title)});
    if (whileOpen) whileOpen();
  }
  // The prompts alone, in the order the boxes came.
  std::vector<std::string> Prompts() const {
    std::vector<std::string> prompts;
    for (const Box& box : boxes) prompts.push_back(box.prompt);
    return prompts;
  }

  std::vector<Box> boxes;
  // What happens while a box waits for its OK (a real box runs the event
  // loop then); empty: it is dismissed at once.
  std::function<void()> whileOpen;
};

}  // namespace morvil::testing
