// <windows.h> for the Win32 view. Its MessageBox macro would rename the
// Dialogs seam's member of that name in some files and not in others.
#pragma once

#include <windows.h>

#undef MessageBox
