// A stand-in for the Windows port library with its exports, keeping the
// bytes of all 65536 ports in memory, so the loader can be tested without
// the real library or its driver. Switches make the other variants:
// STANDIN_DRIVER_OPEN is what IsInpOutDriverOpen answers,
// STANDIN_NO_DRIVER_CHECK leaves that function out (as older libraries do),
// STANDIN_NO_OUT32 leaves Out32 out.
#include <windows.h>

namespace {
unsigned char ports[0x10000];
}

extern "C" {

__declspec(dllexport) short __stdcall Inp32(short port) { return ports[static_cast<unsigned short>(port)]; }

#ifndef STANDIN_NO_OUT32
__declspec(dllexport) void __stdcall Out32(short port, short value) {
  ports[static_cast<unsigned short>(port)] = static_cast<unsigned char>(value);
}
#endif

#ifndef STANDIN_NO_DRIVER_CHECK
__declspec(dllexport) BOOL __stdcall IsInpOutDriverOpen(void) { return STANDIN_DRIVER_OPEN; }
#endif
}
