// The Windows program's entry: the desktop layer, the program on top of it
// with the GDI+ JPEG writer, the main window, then events until the end.
#include "platform/win32/win32_desktop.h"
#include "platform/win32/win32_system_library.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // Before anything loads a library: the program's folder may hold anything.
  quenfold::win32::LoadLibrariesFromSystemFolderOnly();
  // Shots are the screen's real pixels, and the windows are drawn at the
  // monitor's dpi rather than stretched.
  quenfold::win32::MakeProcessDpiAware();
  quenfold::win32::Win32Desktop desktop(instance);
  quenfold::App app(desktop, quenfold::WriteJpegFile);
  desktop.set_app(&app);
  desktop.CreateMainWindow();
  desktop.Run();
}
