/* Another program on the desktop: sends WM_ASYNREQ (0x621) to windows of the test, with the
   LParam values it is given. Arguments: pairs of a window handle and an LParam, in hex. The
   exit code is the number of messages that the window did not answer. */
#include <windows.h>
#include <stdint.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  int unanswered = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    HWND wnd = (HWND)(uintptr_t)strtoull(argv[i], NULL, 16);
    LPARAM lParam = (LPARAM)(uintptr_t)strtoull(argv[i + 1], NULL, 16);
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(wnd, 0x621, 0, lParam, SMTO_NORMAL, 120000, &result)) ++unanswered;
  }
  return unanswered;
}
