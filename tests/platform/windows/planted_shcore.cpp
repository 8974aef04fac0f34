// A DLL named shcore.dll that a program of the same user could plant beside
// the shell's executable: it exports the function the shell looks up.
#include <windows.h>

extern "C" __declspec(dllexport) HRESULT WINAPI SetProcessDpiAwareness(int) {
  return 0x7e57;
}
