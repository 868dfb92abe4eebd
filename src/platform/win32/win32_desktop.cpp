// The Windows desktop layer's system services: the screen shot and the
// clipboard, the file system, the file browser, the user's date and time
// formats, message boxes and the end of the process. Each reports what the
// system did and raises the classic run-time error numbers where it failed.
//
// The Print Screen key's work is done without the key (win32_screen.h): each
// press takes the whole virtual screen and puts it on the clipboard, and the
// capture cycle's read of the clipboard right after gets that very picture,
// not a read-back of the clipboard. A screen that cannot be read gives no
// shot for the tick: the press answers false, and the next tick tries again.
#include "platform/win32/win32_desktop.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/identity.h"

namespace quenfold::win32 {

namespace {

// A GDI bitmap that the picture owns: its own copy of the clipboard's, or the
// design picture.
class GdiBitmap final : public Bitmap {
 public:
  explicit GdiBitmap(HBITMAP bitmap) : bitmap_(bitmap) {
    BITMAP info{};
    GetObjectW(bitmap_, sizeof info, &info);
    width_ = info.bmWidth;
    height_ = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
  }
  ~GdiBitmap() override { DeleteObject(bitmap_); }
  GdiBitmap(const GdiBitmap&) = delete;
  GdiBitmap& operator=(const GdiBitmap&) = delete;
  int width() const override { return width_; }
  int height() const override { return height_; }
  std::uintptr_t handle() const override { return reinterpret_cast<std::uintptr_t>(bitmap_); }

 private:
  HBITMAP bitmap_;
  int width_ = 0;
  int height_ = 0;
};

// Closes the clipboard however the block is left.
struct OpenedClipboard {
  ~OpenedClipboard() { CloseClipboard(); }
};

void OpenClipboardOrRaise(HWND owner) {
  if (!OpenClipboard(owner)) throw RuntimeError(kErrClipboardBusy);
}

}  // namespace

Picture OwnedPicture(HBITMAP bitmap) { return Picture(std::make_shared<GdiBitmap>(bitmap)); }

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

Win32Desktop::Win32Desktop(HINSTANCE instance) {
  state_.instance = instance;
  SetTheDesktop(this);
}

bool Win32Desktop::PressPrintScreen() {
  state_.shot = Picture();  // no stale screen, and its buffer is free for this shot
  const ScreenRect screen = VirtualScreen();
  if (!ScreenReadable(screen)) return false;
  const std::shared_ptr<DibSection> shot = GrabScreen(state_.grab, screen);
  if (!shot) return false;
  PutOnClipboard(state_.grab, state_.clipboard_owner, *shot);
  state_.shot = Picture(shot);
  return true;
}

Picture Win32Desktop::ReadClipboardPicture() {
  if (state_.shot.bitmap() != nullptr) return std::exchange(state_.shot, Picture());
  OpenClipboardOrRaise(state_.clipboard_owner);
  OpenedClipboard opened;
  HANDLE shared = GetClipboardData(CF_BITMAP);
  if (shared == nullptr) return Picture();
  HANDLE copy = CopyImage(shared, IMAGE_BITMAP, 0, 0, 0);
  if (copy == nullptr) throw RuntimeError(kErrOutOfMemory);
  return OwnedPicture(static_cast<HBITMAP>(copy));
}

void Win32Desktop::Sleep(int milliseconds) {
  ::Sleep(static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds));
}

std::filesystem::path Win32Desktop::AppFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) throw RuntimeError(kErrFileNotFound);
    if (length < buffer.size()) {
      return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool Win32Desktop::Exists(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Win32Desktop::CreateFolder(const std::filesystem::path& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return;
  throw RuntimeError(GetLastError() == ERROR_PATH_NOT_FOUND ? kErrPathNotFound
                                                            : kErrPathFileAccess);
}

void Win32Desktop::OpenInFileBrowser(const std::filesystem::path& folder) {
  // The browser by its full path, so that no explorer.exe in the program's
  // folder is started; the folder quoted, as one argument.
  wchar_t windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) throw RuntimeError(kErrFileNotFound);
  const std::wstring program = std::wstring(windows, length) + L"\\explorer.exe";
  std::wstring command = L"explorer \"" + folder.native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    throw RuntimeError(kErrFileNotFound);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

std::string Win32Desktop::DateText() {
  wchar_t text[128];
  const int length =
      GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, text, 128);
  return length > 0 ? Utf8(std::wstring_view(text, static_cast<std::size_t>(length - 1)))
                    : std::string();
}

std::string Win32Desktop::TimeText() {
  wchar_t text[128];
  const int length = GetTimeFormatW(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, text, 128);
  return length > 0 ? Utf8(std::wstring_view(text, static_cast<std::size_t>(length - 1)))
                    : std::string();
}

void Win32Desktop::MessageBox(std::string_view text, BoxIcon icon) {
  // The system's boxes take CR LF; a lone LF shows as a line break too.
  const UINT style = MB_OK | (icon == BoxIcon::kError ? MB_ICONERROR : 0);
  MessageBoxW(state_.form1, Wide(text).c_str(), Wide(kAppTitle).c_str(), style);
}

void Win32Desktop::ProgramEnd(int exit_status) { ExitProcess(static_cast<UINT>(exit_status)); }

}  // namespace quenfold::win32
