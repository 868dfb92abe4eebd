// Watches Quenfold.exe's shots from another process of the same bitness, the
// way a user would find them: the JPEG files, the clipboard after a shot, the
// keyboard (a low-level hook sees every key a program synthesizes), and the
// windows at the screen's dpi. Run by tests/windows/wine_screen_test.py, which
// sets up the screen (size, monitors, dpi) beforehand. Prints one "ok - ..."
// or "not ok - ..." line per check; the exit code is the number of failures.
//
//   windows_capture_test shots <Quenfold.exe> <folder> <width> <height> <dpi> <monitors>
//     the screen as given; the windows laid out at <dpi>; shots of the whole
//     virtual screen, on the clipboard too, with no key pressed.
//   windows_capture_test seam <quenfold_seam.exe> <folder> <no-screen file> <size file>
//     the test build's grab made to fail, then the screen's size changed.
//   windows_capture_test resize <Quenfold.exe> <folder> <width> <height>
//     shots of the screen as it is, then, once the host has changed the
//     screen's mode (xrandr), shots of <width>x<height>.
//   windows_capture_test taken-clipboard <Quenfold.exe> <folder>
//     each shot's clipboard taken over at once by another program offering
//     text only: the shots are saved all the same, each of the screen.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../tools/jpeg_header.h"
#include "drive_win.h"
#include "program_win.h"
#include "ui/help_window/help_design.h"
#include "ui/main_window/form1_design.h"

namespace {

namespace fs = std::filesystem;
using quenfold::ControlDesign;
using quenfold::ControlId;
using quenfold::ControlKind;
using namespace quenfold::testing;

// --- Keys seen by a low-level hook on a thread of its own (the hook runs in
// the thread that set it, while that thread waits for messages).
std::atomic<int> g_print_screens{0};
HANDLE g_hook_ready = nullptr;

LRESULT CALLBACK KeyHook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION &&
      reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam)->vkCode == VK_SNAPSHOT) {
    ++g_print_screens;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

DWORD WINAPI HookThread(void* result) {
  HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, KeyHook, GetModuleHandleW(nullptr), 0);
  *static_cast<bool*>(result) = hook != nullptr;
  SetEvent(g_hook_ready);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  return 0;
}

// Sees its own synthesized Print Screen first, so that a silent hook cannot
// pass for a program that presses no key.
// The key comes from another process, as the program's would: Wine hands a
// process's own synthesized keys to no low-level hook of its own.
bool StartKeyHook() {
  bool hooked = false;
  g_hook_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CreateThread(nullptr, 0, HookThread, &hooked, 0, nullptr);
  WaitForSingleObject(g_hook_ready, 10000);
  if (!hooked) return false;
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" press";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION presser{};
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &presser)) {
    return false;
  }
  WaitForSingleObject(presser.hProcess, 10000);
  CloseHandle(presser.hThread);
  CloseHandle(presser.hProcess);
  const bool seen = WaitFor([] { return g_print_screens.load() >= 2; }, 5000);
  g_print_screens = 0;
  return seen;
}

// Per-monitor aware like the program, so that sizes read here are pixels.
void BeDpiAware() {
  using Fn = BOOL(WINAPI*)(HANDLE);
  const auto set_context = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (set_context == nullptr || !set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) {
    SetProcessDPIAware();
  }
}

std::vector<fs::path> Jpegs(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return out;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == L".jpg") out.push_back(entry.path());
  }
  return out;
}

std::string SizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Every file whole and of the given size.
void CheckJpegs(const std::vector<fs::path>& files, int width, int height,
                const std::string& name) {
  int right = 0;
  std::string sizes;
  for (const fs::path& file : files) {
    const JpegHeader facts = ReadJpegHeader(file);
    if (facts.whole && facts.width == width && facts.height == height) ++right;
    sizes += SizeText(facts.width, facts.height) + " ";
  }
  Check(!files.empty() && right == static_cast<int>(files.size()),
        name + ": every shot is a whole JPEG of " + SizeText(width, height), sizes);
}

// What the clipboard holds after a shot, read the way another program would.
struct ClipboardFacts {
  bool opened = false;
  bool dib = false;
  int width = 0, height = 0, bits = 0;
  COLORREF probe = CLR_INVALID;  // the pixel at the probe point, when asked
  bool history_zero = false, cloud_zero = false;
};

bool DwordZero(UINT format) {
  HANDLE data = GetClipboardData(format);
  if (data == nullptr || GlobalSize(data) < sizeof(DWORD)) return false;
  DWORD value = 1;
  std::memcpy(&value, GlobalLock(data), sizeof value);
  GlobalUnlock(data);
  return value == 0;
}

ClipboardFacts ReadClipboard(POINT probe) {
  ClipboardFacts facts;
  // The program may hold it this very moment.
  facts.opened = WaitFor([] { return OpenClipboard(nullptr) != 0; }, 5000, 10);
  if (!facts.opened) return facts;
  if (HANDLE data = GetClipboardData(CF_DIB)) {
    const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(data));
    if (header != nullptr && GlobalSize(data) >= sizeof *header) {
      facts.dib = true;
      facts.width = header->biWidth;
      facts.height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
      facts.bits = header->biBitCount;
      const std::size_t row = static_cast<std::size_t>(facts.width) * 4;
      if (facts.bits == 32 && header->biCompression == BI_RGB && probe.x >= 0 &&
          probe.x < facts.width && probe.y >= 0 && probe.y < facts.height &&
          GlobalSize(data) >= header->biSize + row * static_cast<std::size_t>(facts.height)) {
        const int y = header->biHeight > 0 ? facts.height - 1 - probe.y : probe.y;
        const auto* pixel = reinterpret_cast<const std::uint8_t*>(header) + header->biSize +
                            row * static_cast<std::size_t>(y) + probe.x * 4;
        facts.probe = RGB(pixel[2], pixel[1], pixel[0]);
      }
    }
    GlobalUnlock(data);
  }
  facts.history_zero = DwordZero(RegisterClipboardFormatW(L"CanIncludeInClipboardHistory"));
  facts.cloud_zero = DwordZero(RegisterClipboardFormatW(L"CanUploadToCloudClipboard"));
  CloseClipboard();
  return facts;
}

int Px(int twips, int dpi) { return quenfold::TwipsToPixels(twips, dpi); }

// The client area and every control of a window where its design puts them at `dpi`.
void CheckLayout(HWND window, const quenfold::WindowDesign& design, int dpi,
                 const std::function<HWND(const ControlDesign&)>& find, const std::string& name) {
  RECT client;
  GetClientRect(window, &client);
  Check(client.right == Px(design.client_width, dpi) &&
            client.bottom == Px(design.client_height, dpi),
        name + ": client area " +
            SizeText(Px(design.client_width, dpi), Px(design.client_height, dpi)) + " at " +
            std::to_string(dpi) + " dpi",
        RectText(client));
  int placed = 0;
  int controls = 0;
  std::string wrong;
  for (const ControlDesign& c : design.controls) {
    if (c.kind == ControlKind::kTimer) continue;
    ++controls;
    HWND hwnd = find(c);
    if (hwnd == nullptr) {
      wrong += std::string(c.name) + " missing; ";
      continue;
    }
    const RECT r = RectInParent(hwnd, window);
    if (r.left == Px(c.left, dpi) && r.top == Px(c.top, dpi) &&
        r.right - r.left == Px(c.width, dpi) && r.bottom - r.top == Px(c.height, dpi)) {
      ++placed;
    } else {
      wrong += std::string(c.name) + " at " + RectText(r) + "; ";
    }
  }
  Check(placed == controls, name + ": every control where the design puts it", wrong);
}

// A red square of our own near the virtual screen's right edge (on the
// rightmost monitor), clear of the program's windows, which open at (0,0).
HWND ShowMarker(POINT& probe) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = CreateSolidBrush(RGB(255, 0, 0));
  wc.lpszClassName = L"QuenfoldCaptureMarker";
  RegisterClassW(&wc);
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int x = left + GetSystemMetrics(SM_CXVIRTUALSCREEN) - 60;
  const int y = top + 100;
  HWND marker =
      CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"marker",
                      WS_POPUP | WS_VISIBLE, x, y, 50, 50, nullptr, nullptr, wc.hInstance, nullptr);
  UpdateWindow(marker);
  probe = {x - left + 25, y - top + 25};  // in the shot
  return marker;
}

void PumpFor(DWORD milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  while (GetTickCount64() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(20);
  }
}

// Waits for `count` shots in all (and for `also`, where given), the marker's
// window and any clipboard watcher of this process served meanwhile.
std::vector<fs::path> WaitForShots(const Program& p, std::size_t count, DWORD milliseconds,
                                   const std::function<bool()>& also = {}) {
  std::vector<fs::path> files;
  WaitFor(
      [&] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        files = Jpegs(p.Captures());
        return files.size() >= count && (!also || also());
      },
      milliseconds);
  return files;
}

void StopAndExit(Program& p) {
  p.Click(ControlId::kCommand2);
  Sleep(500);
  p.Click(ControlId::kCommand4);
  Check(p.Ended(10000), "Exit ends the program");
  Stop(p);
}

// The newest `count` shots, by the time they were written.
std::vector<fs::path> Newest(const Program& p, std::size_t count) {
  std::vector<fs::path> files = Jpegs(p.Captures());
  std::sort(files.begin(), files.end(), [](const fs::path& x, const fs::path& y) {
    return fs::last_write_time(x) < fs::last_write_time(y);
  });
  files.erase(files.begin(), files.end() - std::min(count, files.size()));
  return files;
}

int Shots(const fs::path& exe, const fs::path& folder, int width, int height, int dpi,
          int monitors) {
  const std::string at = " (" + SizeText(width, height) + ", " + std::to_string(dpi) + " dpi)";
  Check(GetSystemMetrics(SM_CXVIRTUALSCREEN) == width &&
            GetSystemMetrics(SM_CYVIRTUALSCREEN) == height &&
            GetSystemMetrics(SM_CMONITORS) == monitors,
        "Wine shows the screen as set up: " + std::to_string(monitors) + " monitor(s)" + at,
        SizeText(GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)) +
            ", " + std::to_string(GetSystemMetrics(SM_CMONITORS)) + " monitor(s)");
  Check(StartKeyHook(), "a low-level keyboard hook sees a synthesized Print Screen");
  POINT probe{};
  ShowMarker(probe);
  PumpFor(300);

  Program p;
  if (!Launch(exe, folder, p)) {
    Stop(p);
    return g_failures;
  }
  CheckLayout(
      p.form, quenfold::kForm1Design, dpi, [&](const ControlDesign& c) { return p.Control(c); },
      "main window" + at);
  p.Click(ControlId::kCommand5);
  HWND help = nullptr;
  if (WaitFor([&] { return (help = p.Help()) != nullptr && IsWindowVisible(help); }, 5000)) {
    HWND edit = GetWindow(help, GW_CHILD);
    CheckLayout(
        help, quenfold::kHelpDesign, dpi, [&](const ControlDesign&) { return edit; },
        "help window" + at);
    PostMessageW(help, WM_CLOSE, 0, 0);
  } else {
    Check(false, "Help shows the help window");
  }

  SetTextOf(p.Control(ControlId::kText1), L"1");
  p.Click(ControlId::kCommand1);
  std::vector<fs::path> files = WaitForShots(p, 3, 20000);
  Check(files.size() >= 3, "Start writes shots" + at, std::to_string(files.size()) + " files");
  const ClipboardFacts clip = ReadClipboard(probe);
  StopAndExit(p);
  CheckJpegs(Jpegs(p.Captures()), width, height, "the whole virtual screen" + at);
  Check(g_print_screens.load() == 0, "no Print Screen key is pressed while capturing",
        std::to_string(g_print_screens.load()) + " seen");
  Check(clip.opened && clip.dib && clip.width == width && clip.height == height && clip.bits == 32,
        "the clipboard holds a 32-bit DIB of the screen's size that another program reads",
        SizeText(clip.width, clip.height) + ", " + std::to_string(clip.bits) + " bits");
  Check(clip.probe == RGB(255, 0, 0),
        "the shot on the clipboard shows a window on the rightmost monitor where it is",
        clip.probe == CLR_INVALID ? "no pixel" : std::to_string(clip.probe));
  Check(clip.history_zero && clip.cloud_zero,
        "the clipboard's shot is kept out of the clipboard history and the cloud clipboard");
  return g_failures;
}

bool WriteText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

int Seam(const fs::path& exe, const fs::path& folder, const fs::path& no_screen,
         const fs::path& size_file) {
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  std::error_code ignored;
  fs::remove(size_file, ignored);
  WriteText(no_screen, "no screen");
  SetEnvironmentVariableW(L"QUENFOLD_TEST_NO_SCREEN", no_screen.c_str());
  SetEnvironmentVariableW(L"QUENFOLD_TEST_SCREEN_SIZE", size_file.c_str());
  Program p;
  if (!Launch(exe, folder, p)) {
    Stop(p);
    return g_failures;
  }
  SetTextOf(p.Control(ControlId::kText1), L"1");
  p.Click(ControlId::kCommand1);
  Sleep(3500);
  Check(Jpegs(p.Captures()).empty() && p.MessageBoxWindow() == nullptr && !p.Ended(0),
        "a screen that cannot be read: no shot, no message, no end",
        std::to_string(Jpegs(p.Captures()).size()) + " files");
  fs::remove(no_screen, ignored);
  std::vector<fs::path> files = WaitForShots(p, 1, 5000);
  Check(files.size() == 1, "once the screen can be read again the next tick saves",
        std::to_string(files.size()) + " files");
  CheckJpegs(files, width, height, "after the unreadable ticks");

  // The screen changes size mid-run, smaller then back.
  const struct { int width, height; } sizes[] = {{800, 600}, {width, height}};
  for (const auto& size : sizes) {
    WriteText(size_file, SizeText(size.width, size.height));
    // A shot under way keeps the size it began with: shots are taken one at
    // a time, so of three more at most the first began before the change.
    WaitForShots(p, Jpegs(p.Captures()).size() + 3, 30000);
    const std::vector<fs::path> newest = Newest(p, 2);  // taken after the change
    CheckJpegs(newest, size.width, size.height,
               "a screen now " + SizeText(size.width, size.height));
    const ClipboardFacts clip = ReadClipboard({-1, -1});
    Check(clip.dib && clip.width == size.width && clip.height == size.height,
          "the clipboard's DIB follows the size " + SizeText(size.width, size.height),
          SizeText(clip.width, clip.height));
  }
  Check(!p.Ended(0) && p.MessageBoxWindow() == nullptr, "the size changes end nothing");
  StopAndExit(p);
  return g_failures;
}

int Resize(const fs::path& exe, const fs::path& folder, int width, int height) {
  const int before_width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int before_height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  Program p;
  if (!Launch(exe, folder, p)) {
    Stop(p);
    return g_failures;
  }
  SetTextOf(p.Control(ControlId::kText1), L"1");
  p.Click(ControlId::kCommand1);
  const std::vector<fs::path> first = WaitForShots(p, 1, 10000);
  CheckJpegs(first, before_width, before_height, "before the mode change");
  // The host changes the mode once it sees the first shot.
  const bool followed = WaitFor(
      [&] {
        for (const fs::path& file : Newest(p, 1)) {
          const JpegHeader facts = ReadJpegHeader(file);
          if (facts.width == width && facts.height == height) return true;
        }
        return false;
      },
      30000, 200);
  Check(followed, "after the mode change a shot of " + SizeText(width, height) + " follows");
  const std::size_t settled = Jpegs(p.Captures()).size();
  WaitForShots(p, settled + 1, 10000);
  CheckJpegs(Newest(p, 1), width, height, "the next shots keep the new size");
  const ClipboardFacts clip = ReadClipboard({-1, -1});
  Check(clip.dib && clip.width == width && clip.height == height,
        "the clipboard's DIB has the new size", SizeText(clip.width, clip.height));
  Check(!p.Ended(0) && p.MessageBoxWindow() == nullptr, "the mode change ends nothing");
  StopAndExit(p);
  return g_failures;
}

// Another program's window that takes the clipboard over, offering text only,
// whenever the watched program has just put a shot there.
DWORD g_watched_process = 0;
int g_takeovers = 0;

LRESULT CALLBACK TakeOverProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_CLIPBOARDUPDATE) return DefWindowProcW(hwnd, message, wparam, lparam);
  DWORD owner_process = 0;
  GetWindowThreadProcessId(GetClipboardOwner(), &owner_process);
  if (owner_process != g_watched_process) return 0;
  if (!WaitFor([&] { return OpenClipboard(hwnd) != 0; }, 2000, 5)) return 0;
  EmptyClipboard();
  static const wchar_t kText[] = L"这不是图片, not a picture";
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof kText);
  if (memory != nullptr) {
    std::memcpy(GlobalLock(memory), kText, sizeof kText);
    GlobalUnlock(memory);
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
  }
  CloseClipboard();
  ++g_takeovers;
  return 0;
}

int TakenClipboard(const fs::path& exe, const fs::path& folder) {
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  WNDCLASSW wc{};
  wc.lpfnWndProc = TakeOverProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QuenfoldClipboardTaker";
  RegisterClassW(&wc);
  HWND taker = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               wc.hInstance, nullptr);
  Check(taker != nullptr && AddClipboardFormatListener(taker),
        "another program listens for clipboard changes");
  Program p;
  if (!Launch(exe, folder, p)) {
    Stop(p);
    return g_failures;
  }
  g_watched_process = p.process.dwProcessId;
  SetTextOf(p.Control(ControlId::kText1), L"1");
  p.Click(ControlId::kCommand1);
  const std::vector<fs::path> files = WaitForShots(p, 3, 20000, [] { return g_takeovers >= 3; });
  Check(g_takeovers >= 3, "the clipboard is taken over right after the program's shots",
        std::to_string(g_takeovers) + " times");
  Check(files.size() >= 3, "shots are saved while the clipboard is taken after each",
        std::to_string(files.size()) + " files");
  Check(!p.Ended(0) && p.MessageBoxWindow() == nullptr,
        "text on the clipboard in place of the shot: no message, no end");
  RemoveClipboardFormatListener(taker);
  StopAndExit(p);
  CheckJpegs(Jpegs(p.Captures()), width, height,
             "with the clipboard taken after each shot, the program's own screen");
  return g_failures;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  BeDpiAware();
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  int failures = 2;
  if (mode == L"press") {
    keybd_event(VK_SNAPSHOT, 0, 0, 0);
    keybd_event(VK_SNAPSHOT, 0, KEYEVENTF_KEYUP, 0);
    return 0;
  }
  if (mode == L"shots" && argc == 8) {
    failures =
        Shots(argv[2], argv[3], _wtoi(argv[4]), _wtoi(argv[5]), _wtoi(argv[6]), _wtoi(argv[7]));
  } else if (mode == L"resize" && argc == 6) {
    failures = Resize(argv[2], argv[3], _wtoi(argv[4]), _wtoi(argv[5]));
  } else if (mode == L"taken-clipboard" && argc == 4) {
    failures = TakenClipboard(argv[2], argv[3]);
  } else if (mode == L"seam" && argc == 6) {
    failures = Seam(argv[2], argv[3], argv[4], argv[5]);
  } else {
    std::fprintf(stderr, "usage: see tests/windows/capture_test.cpp\n");
    return 2;
  }
  std::printf("# %d checks, %d failed\n", g_checks, failures);
  return failures;
}
