#pragma once

#include "tester/controls.h"

namespace morvil::tester {

class Form1;

// The window's own default font, used where a control names none.
inline const Font kWindowFont{"Arial", 8.25};
// Light green of a passed row's caption.
inline constexpr Rgb kPassedColour{192, 255, 192};

// Gives every control its place, size, look, text, focus order and stacking
// as the window has them when it is created.
void BuildLayout(Form1& form);

}  // namespace morvil::tester
