// The Windows layer's screen shot (see the header).
//
// A test build (QUENFOLD_TEST_SEAM, the test exe quenfold_seam.exe only; the
// shipped Quenfold.exe has no such code) lets a test break the grab from
// outside: while the file named by QUENFOLD_TEST_NO_SCREEN exists the screen
// counts as unreadable, and a file named by QUENFOLD_TEST_SCREEN_SIZE holding
// "WxH" makes the virtual screen that size, as a monitor plugged in or a
// resolution changed mid-run would.
#include "platform/win32/win32_screen.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace quenfold::win32 {

namespace {

struct ScreenRect {
  int left = 0;  // may be negative: a monitor left of or above the primary one
  int top = 0;
  int width = 0;
  int height = 0;
};

#ifdef QUENFOLD_TEST_SEAM
std::wstring SeamFile(const wchar_t* variable) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(variable, path, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

bool SeamSaysNoScreen() {
  static const std::wstring file = SeamFile(L"QUENFOLD_TEST_NO_SCREEN");
  return !file.empty() && GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void SeamScreenSize(ScreenRect& screen) {
  static const std::wstring file = SeamFile(L"QUENFOLD_TEST_SCREEN_SIZE");
  if (file.empty()) return;
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  char text[32] = {};
  DWORD read = 0;
  ReadFile(handle, text, sizeof text - 1, &read, nullptr);
  CloseHandle(handle);
  int width = 0;
  int height = 0;
  if (std::sscanf(text, "%dx%d", &width, &height) == 2 && width >= 0 && height >= 0) {
    screen.width = width;
    screen.height = height;
  }
}
#endif

// The name of a desktop ("Default", "Winlogon", "Screen-saver"); empty when
// it cannot be read.
std::wstring DesktopName(HDESK desktop) {
  wchar_t name[256] = {};
  DWORD needed = 0;
  if (!GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof name - sizeof(wchar_t), &needed)) {
    return {};
  }
  return name;
}

// The virtual screen in physical pixels.
ScreenRect VirtualScreen() {
  ScreenRect screen{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                    GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
#ifdef QUENFOLD_TEST_SEAM
  SeamScreenSize(screen);
#endif
  return screen;
}

// False while this process cannot read the screen: another desktop takes the
// input (the lock screen, a UAC prompt's secure desktop), or the screen has
// no size.
bool ScreenReadable(const ScreenRect& screen) {
#ifdef QUENFOLD_TEST_SEAM
  if (SeamSaysNoScreen()) return false;
#endif
  if (screen.width <= 0 || screen.height <= 0) return false;
  // The secure desktop (Winlogon: lock screen, UAC prompt) cannot be opened by
  // a user's program at all; a screen saver's desktop can, by its other name.
  HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
  if (input == nullptr) return false;
  const std::wstring input_name = DesktopName(input);
  CloseDesktop(input);
  const std::wstring own_name = DesktopName(GetThreadDesktop(GetCurrentThreadId()));
  return !input_name.empty() && _wcsicmp(input_name.c_str(), own_name.c_str()) == 0;
}

// The screen's pixels into `buffer`; false where BitBlt fails.
bool Grab(DibSection& buffer, const ScreenRect& screen) {
  HDC screen_dc = GetDC(nullptr);
  if (screen_dc == nullptr) return false;
  HDC memory = CreateCompatibleDC(screen_dc);
  bool grabbed = false;
  if (memory != nullptr) {
    HGDIOBJ old = SelectObject(memory, buffer.handle());
    // No CAPTUREBLT: it makes the cursor flicker, and layered windows are
    // part of the composed screen anyway.
    grabbed = BitBlt(memory, 0, 0, screen.width, screen.height, screen_dc, screen.left, screen.top,
                     SRCCOPY) != FALSE;
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  ReleaseDC(nullptr, screen_dc);
  GdiFlush();  // the pixels are read from memory next
  return grabbed;
}

}  // namespace

ScreenShot TakeScreen(ScreenBuffers& buffers) {
  const ScreenRect screen = VirtualScreen();
  if (!ScreenReadable(screen)) return ScreenShot::Unreadable();
  const std::shared_ptr<DibSection>* buffer = buffers.Next(
      [&](const std::shared_ptr<DibSection>& kept) {
        return kept->width() == screen.width && kept->height() == screen.height;
      },
      [&] { return DibSection::Make(screen.width, screen.height); });
  // Without memory for the screen there is no shot to take either.
  if (buffer == nullptr || !Grab(**buffer, screen)) return ScreenShot::Unreadable();
  return ScreenShot::Taken(Picture(*buffer));
}

}  // namespace quenfold::win32
