// The Windows desktop layer: plain Win32 windows and controls built from the
// shared window designs, the screen shot (win32_screen.h) and the clipboard
// (win32_clipboard.h), the file system and the user's date and time formats.
// Supports Windows 7 to 11 (the x86_64 program, and the i686 one for 32-bit
// Windows), per-monitor dpi awareness (v2 where the system offers it: each
// window laid out again from its design when it moves to a monitor of another
// dpi), and Wine. All text crosses the system boundary as UTF-16; the core's
// UTF-8 is converted at this edge.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#undef MessageBox  // the Desktop method of that name, not the system macro

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/desktop.h"
#include "platform/win32/win32_bitmap.h"
#include "platform/win32/win32_screen.h"

namespace quenfold::win32 {

// Child window ids, one per design row: clear of IDOK and IDCANCEL, which the
// dialog manager sends.
inline constexpr int kFirstControlId = 100;
inline constexpr UINT_PTR kTimer1Id = 1;

// Everything the layer keeps, in one place.
struct State {
  HINSTANCE instance = nullptr;
  App* app = nullptr;
  HWND form1 = nullptr;
  HWND help = nullptr;                           // null while the help window is not loaded
  HWND clipboard_owner = nullptr;                // hidden window that opens the clipboard
  std::array<HWND, kControlIdCount> controls{};  // by design row
  ControlId timer = ControlId::kTimer1;          // the design row of the one timer
  HFONT font = nullptr;                          // the system's message font at Form1's dpi
  HFONT help_font = nullptr;                     // the same at the help window's dpi
  HICON icon_big = nullptr;
  HICON icon_small = nullptr;
  Picture picture;  // what Picture1 shows
  int print_y = 0;  // the form's current text position, from the top
  ScreenBuffers screen_buffers;
  WNDPROC edit_proc = nullptr;  // the help text box's own procedure
};

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// The design picture of Picture1 from the resources; null where it cannot be read.
HBITMAP LoadDesignPicture(HINSTANCE instance);

class Win32Desktop final : public Desktop {
 public:
  explicit Win32Desktop(HINSTANCE instance);

  // Makes the main window from its design and shows it, focus on Picture1.
  void CreateMainWindow();
  // Runs the program's events until the process ends.
  [[noreturn]] void Run();
  void set_app(App* app) { state_.app = app; }

  std::string Text(ControlId control) override;
  void SetText(ControlId control, std::string_view text) override;
  void SetTimerInterval(std::int32_t milliseconds) override;
  void SetPicture(const Picture& picture) override;
  void WindowPrint(std::string_view text) override;
  bool HelpLoaded() override { return state_.help != nullptr; }
  void LoadHelp() override;
  void ShowHelp() override;
  void HideHelp() override;
  ScreenShot TakeScreen() override;
  void PutOnClipboard(const Picture& picture) override;
  void PumpEvents() override;
  void Sleep(int milliseconds) override;
  std::filesystem::path AppFolder() override;
  bool Exists(const std::filesystem::path& path) override;
  void CreateFolder(const std::filesystem::path& path) override;
  void OpenInFileBrowser(const std::filesystem::path& folder) override;
  std::string DateText() override;
  std::string TimeText() override;
  void MessageBox(std::string_view text, BoxIcon icon) override;
  [[noreturn]] void ProgramEnd(int exit_status) override;

  // For the window procedures.
  State& state() { return state_; }
  // Hands an event of the control `hwnd` (a design row's window) to the program.
  void Report(Event event, HWND hwnd);
  void Report(Event event, ControlId source);

 private:
  void RegisterClasses();
  void DispatchPending(const MSG& msg);

  State state_;
};

// The window procedures (win32_windows.cpp).
LRESULT CALLBACK Form1Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK HelpProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK PictureProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK HelpEditProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

inline constexpr const wchar_t* kForm1Class = L"QuenfoldForm1";
inline constexpr const wchar_t* kHelpClass = L"QuenfoldHelp";
inline constexpr const wchar_t* kPictureClass = L"QuenfoldPicture";
inline constexpr const wchar_t* kClipboardClass = L"QuenfoldClipboard";

// The one desktop of the process, for the window procedures.
Win32Desktop& TheDesktop();
void SetTheDesktop(Win32Desktop* desktop);

}  // namespace quenfold::win32
