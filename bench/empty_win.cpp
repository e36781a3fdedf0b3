// Does nothing: its run time under Wine is Wine's own start-up and shut-down.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
