// What a screen reader learns of the window: the drawn controls (captions,
// bit cells, the warning, the pictures, the bar) get a role and read as
// text, and the window lists only the controls that are shown.
#pragma once

namespace morvil::tester {

// Installs the accessibility factory for the window's own widgets; safe to
// call more than once.
void InstallAccessibility();

}  // namespace morvil::tester
