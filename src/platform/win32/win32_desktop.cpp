// The Windows desktop layer's system services: the screen shot and the
// clipboard, the file system, the file browser, the user's date and time
// formats, message boxes and the end of the process. Each reports what the
// system did and raises the classic run-time error numbers where it failed.
//
// A shot is the DIB section the screen was read into (win32_screen.h); the
// clipboard gets a copy of its pixels (win32_clipboard.h), and nothing is
// read back from the clipboard.
#include "platform/win32/win32_desktop.h"

#include <sddl.h>

#include <string>
#include <vector>

#include "base/identity.h"
#include "platform/win32/win32_clipboard.h"

namespace quenfold::win32 {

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

ScreenShot Win32Desktop::TakeScreen() { return win32::TakeScreen(state_.screen_buffers); }

void Win32Desktop::PutOnClipboard(const Picture& picture) {
  // Every shot has its pixels in memory; a picture without them (none comes
  // here) has nothing to put.
  const Bitmap* bitmap = picture.bitmap();
  if (bitmap == nullptr || !bitmap->pixels()) return;
  PutDibOnClipboard(state_.clipboard_owner, bitmap->pixels());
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

namespace {

// The shots show the person's screen: a folder of them the program makes is
// theirs alone, wherever the program sits (a shared folder, a USB stick). Its
// access list names the user who runs the program, with full access that its
// files and folders inherit, and nobody else; nothing is inherited from the
// parent. Where the user cannot be named, the system's default list stands.
class OwnerOnly {
 public:
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    wchar_t* sid = nullptr;
    if (size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
      const std::wstring list = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
      LocalFree(sid);
      if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
              list.c_str(), SDDL_REVISION_1, &attributes_.lpSecurityDescriptor, nullptr)) {
        attributes_.lpSecurityDescriptor = nullptr;
      }
    }
    CloseHandle(token);
  }
  ~OwnerOnly() {
    if (attributes_.lpSecurityDescriptor != nullptr) LocalFree(attributes_.lpSecurityDescriptor);
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  SECURITY_ATTRIBUTES* attributes() {
    return attributes_.lpSecurityDescriptor != nullptr ? &attributes_ : nullptr;
  }

 private:
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

}  // namespace

void Win32Desktop::CreateFolder(const std::filesystem::path& path) {
  OwnerOnly owner_only;
  if (CreateDirectoryW(path.c_str(), owner_only.attributes())) return;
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
