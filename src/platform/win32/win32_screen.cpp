// The Windows layer's screen shot (see the header).
//
// A test build (QUENFOLD_TEST_SEAM, the test exe quenfold_seam.exe only; the
// shipped Quenfold.exe has no such code) lets a test break the grab from
// outside: while the file named by QUENFOLD_TEST_NO_SCREEN exists the screen
// counts as unreadable, and a file named by QUENFOLD_TEST_SCREEN_SIZE holding
// "WxH" makes the virtual screen that size, as a monitor plugged in or a
// resolution changed mid-run would.
#include "platform/win32/win32_screen.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "base/runtime_error.h"

namespace quenfold::win32 {

namespace {

// Closes the clipboard however the block is left.
struct OpenedClipboard {
  ~OpenedClipboard() { CloseClipboard(); }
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

// The one buffer of the screen's size that nothing else holds, made where
// there is none: a held buffer is left to its holders.
std::shared_ptr<DibSection> FreeBuffer(ScreenGrab& grab, int width, int height) {
  for (const auto& buffer : grab.buffers) {
    if (buffer && buffer.use_count() == 1 && buffer->width() == width &&
        buffer->height() == height) {
      return buffer;
    }
  }
  for (auto& buffer : grab.buffers) {
    if (!buffer || buffer.use_count() == 1) {
      buffer = DibSection::Make(width, height);
      return buffer;
    }
  }
  grab.buffers[0] = DibSection::Make(width, height);
  return grab.buffers[0];
}

// Puts a DWORD under a registered format on the opened clipboard.
void SetDword(UINT format, DWORD value) {
  if (format == 0) return;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof value);
  if (memory == nullptr) return;
  std::memcpy(GlobalLock(memory), &value, sizeof value);
  GlobalUnlock(memory);
  if (SetClipboardData(format, memory) == nullptr) GlobalFree(memory);
}

}  // namespace

std::shared_ptr<DibSection> DibSection::Make(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down, like the Picture's pixels
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    if (bitmap != nullptr) DeleteObject(bitmap);
    return nullptr;
  }
  return std::shared_ptr<DibSection>(new DibSection(bitmap, bits, width, height));
}

DibSection::~DibSection() { DeleteObject(bitmap_); }

PixelView DibSection::pixels() const {
  return {static_cast<const std::uint8_t*>(bits_), width_, height_,
          static_cast<std::ptrdiff_t>(width_) * 4};
}

ScreenRect VirtualScreen() {
  ScreenRect screen{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                    GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
#ifdef QUENFOLD_TEST_SEAM
  SeamScreenSize(screen);
#endif
  return screen;
}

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

std::shared_ptr<DibSection> GrabScreen(ScreenGrab& grab, const ScreenRect& screen) {
  std::shared_ptr<DibSection> buffer = FreeBuffer(grab, screen.width, screen.height);
  if (!buffer) return nullptr;
  HDC screen_dc = GetDC(nullptr);
  if (screen_dc == nullptr) return nullptr;
  HDC memory = CreateCompatibleDC(screen_dc);
  bool grabbed = false;
  if (memory != nullptr) {
    HGDIOBJ old = SelectObject(memory, buffer->bitmap());
    // No CAPTUREBLT: it makes the cursor flicker, and layered windows are
    // part of the composed screen anyway.
    grabbed = BitBlt(memory, 0, 0, screen.width, screen.height, screen_dc, screen.left, screen.top,
                     SRCCOPY) != FALSE;
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  ReleaseDC(nullptr, screen_dc);
  GdiFlush();  // the pixels are read from memory next
  return grabbed ? buffer : nullptr;
}

void PutOnClipboard(ScreenGrab& grab, HWND owner, const DibSection& shot) {
  if (grab.history_format == 0) {
    grab.history_format = RegisterClipboardFormatW(L"CanIncludeInClipboardHistory");
    grab.cloud_format = RegisterClipboardFormatW(L"CanUploadToCloudClipboard");
  }
  const PixelView pixels = shot.pixels();
  const std::size_t row = static_cast<std::size_t>(pixels.width) * 4;
  const std::size_t image = row * static_cast<std::size_t>(pixels.height);
  // Made before the clipboard is opened, so that it is held for the shortest time.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof(BITMAPINFOHEADER) + image);
  if (memory == nullptr) throw RuntimeError(kErrOutOfMemory);
  auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(memory));
  *header = BITMAPINFOHEADER{};
  header->biSize = sizeof *header;
  header->biWidth = pixels.width;
  header->biHeight = pixels.height;  // bottom-up: what every reader of CF_DIB takes
  header->biPlanes = 1;
  header->biBitCount = 32;
  header->biCompression = BI_RGB;
  header->biSizeImage = static_cast<DWORD>(image);
  auto* out = reinterpret_cast<std::uint8_t*>(header + 1);
  for (int y = 0; y < pixels.height; ++y) {
    std::memcpy(out + static_cast<std::size_t>(pixels.height - 1 - y) * row,
                pixels.data + static_cast<std::ptrdiff_t>(y) * pixels.stride, row);
  }
  GlobalUnlock(memory);

  if (!OpenClipboard(owner)) {
    GlobalFree(memory);
    throw RuntimeError(kErrClipboardBusy);
  }
  OpenedClipboard opened;
  EmptyClipboard();
  // The system makes CF_BITMAP and the rest from it when asked; a shot a
  // tick stays out of the history (Win+V) and the cloud clipboard.
  if (SetClipboardData(CF_DIB, memory) == nullptr) GlobalFree(memory);
  SetDword(grab.history_format, 0);
  SetDword(grab.cloud_format, 0);
}

}  // namespace quenfold::win32
