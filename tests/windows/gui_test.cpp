// Drives Quenfold.exe through its windows the way a user would, from another
// process of the same bitness: finds its windows, reads and writes control
// texts, posts button clicks, answers its message boxes, holds the clipboard,
// and looks at the JPEG files it writes. Prints one "ok - ..." or
// "not ok - ..." line per check; the exit code is the number of failures.
//
//   windows_gui_test <Quenfold.exe> <work folder>
//   windows_gui_test --show <Quenfold.exe> <folder>   (leaves both windows up)
//
// Each scenario copies the program into its own folder under the work folder.
// The folder "F 错误", when the caller made it, holds an images_cam entry that
// cannot be made into a folder (a dangling link made from the host side).
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../tools/jpeg_header.h"
#include "base/identity.h"
#include "drive_win.h"
#include "program_win.h"
#include "ui/help_window/help_design.h"
#include "ui/main_window/form1_design.h"

namespace {

using quenfold::ControlDesign;
using quenfold::ControlId;
using quenfold::ControlKind;
namespace fs = std::filesystem;
using namespace quenfold::testing;

int Px(int twips) {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return quenfold::TwipsToPixels(twips, dpi);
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

// The captures once none has come for a second (within a minute): a capture
// under way when Stop came lands first, however long a loaded machine takes
// over it.
std::vector<fs::path> Settled(const fs::path& folder) {
  std::vector<fs::path> files = Jpegs(folder);
  ULONGLONG still_since = GetTickCount64();
  WaitFor(
      [&] {
        std::vector<fs::path> now = Jpegs(folder);
        if (now != files) {
          files = std::move(now);
          still_since = GetTickCount64();
        }
        return GetTickCount64() - still_since >= 1000;
      },
      60000);
  return files;
}

void CheckScreenJpegs(const std::vector<fs::path>& files, const std::string& name) {
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  for (const fs::path& file : files) {
    const quenfold::testing::JpegHeader facts = quenfold::testing::ReadJpegHeader(file);
    Check(facts.whole && facts.width == width && facts.height == height,
          name + ": " + Utf8(file.filename().native()) + " is a whole JPEG of the screen's size",
          std::to_string(facts.width) + "x" + std::to_string(facts.height));
  }
}

bool PlacedAsDesigned(HWND child, HWND parent, const ControlDesign& c, std::string& got) {
  const RECT r = RectInParent(child, parent);
  got = RectText(r);
  return r.left == Px(c.left) && r.top == Px(c.top) && r.right - r.left == Px(c.width) &&
         r.bottom - r.top == Px(c.height);
}

bool ClientIs(HWND hwnd, int width_twips, int height_twips, std::string& got) {
  RECT r;
  GetClientRect(hwnd, &r);
  got = RectText(r);
  return r.right == Px(width_twips) && r.bottom == Px(height_twips);
}

HWND Focus(const Program& program) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(program.process.dwThreadId, &info);
  return info.hwndFocus;
}

const wchar_t* ExpectedClass(ControlKind kind) {
  switch (kind) {
    case ControlKind::kPictureBox:
      return L"QuenfoldPicture";
    case ControlKind::kTextBox:
    case ControlKind::kMultiLineTextBox:
      return L"Edit";
    case ControlKind::kLabel:
      return L"Static";
    case ControlKind::kCommandButton:
      return L"Button";
    case ControlKind::kTimer:
      break;
  }
  return L"";
}

// The access list of a file or folder in SDDL, e.g. "D:P(A;OICI;FA;;;S-1-5-…)";
// empty where the system gives none.
std::wstring AccessList(const fs::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  wchar_t* text = nullptr;
  std::wstring list;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    list = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return list;
}

// The user this process runs as, in SDDL's form.
std::wstring UserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  wchar_t* sid = nullptr;
  std::wstring text;
  if (size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

bool RunsOnWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool SameClass(const std::wstring& a, const wchar_t* b) { return lstrcmpiW(a.c_str(), b) == 0; }

// --- Scenarios.

void LayoutAndExit(const fs::path& exe, const fs::path& work) {
  Program p;
  if (!Launch(exe, work / L"A 布局", p)) return Stop(p);
  std::string got;
  Check(TextOf(p.form) == Wide(quenfold::kMainCaption), "main window caption");
  Check(ClientIs(p.form, 13725, 7965, got), "main window client area as designed", got);
  const LONG style = GetWindowLongW(p.form, GWL_STYLE);
  Check((style & WS_THICKFRAME) && (style & WS_MINIMIZEBOX) && (style & WS_MAXIMIZEBOX),
        "main window is sizable with minimize and maximize boxes");
  for (const ControlDesign& c : quenfold::kForm1Design.controls) {
    if (c.kind == ControlKind::kTimer) continue;
    const std::string name = std::string(c.name);
    HWND hwnd = p.Control(c);
    Check(hwnd != nullptr, name + " shows its design text");
    if (hwnd == nullptr) continue;
    Check(SameClass(ClassOf(hwnd), ExpectedClass(c.kind)),
          name + " is a native " + Utf8(ExpectedClass(c.kind)), Utf8(ClassOf(hwnd)));
    Check(PlacedAsDesigned(hwnd, p.form, c, got), name + " at its design place and size", got);
  }
  // Where a label and a field overlap, the field is on top.
  HWND text1 = p.Control(ControlId::kText1);
  POINT overlap = {Px(1320) + 2, Px(480) + 6};
  Check(ChildWindowFromPointEx(p.form, overlap, CWP_SKIPINVISIBLE) == text1,
        "Text1 covers Label1 where they overlap");
  Check(Focus(p) == p.Control(ControlId::kPicture1), "first focus on Picture1");
  // The design picture covers the whole picture area (it is larger than it).
  {
    HWND picture = p.Control(ControlId::kPicture1);
    RECT inside;
    GetClientRect(picture, &inside);
    MapWindowPoints(picture, nullptr, reinterpret_cast<POINT*>(&inside), 2);
    HDC screen = GetDC(nullptr);
    const COLORREF background = GetSysColor(COLOR_BTNFACE);
    int covered = 0;
    const POINT probes[] = {{inside.left + 2, inside.top + 2},
                            {(inside.left + inside.right) / 2, (inside.top + inside.bottom) / 2},
                            {inside.right - 3, inside.bottom - 3}};
    for (const POINT& pt : probes) {
      if (GetPixel(screen, pt.x, pt.y) != background) ++covered;
    }
    ReleaseDC(nullptr, screen);
    Check(covered == 3, "Picture1 shows the design picture at start",
          std::to_string(covered) + " of 3 probes");
  }
  // Tab cycles the tab order, labels left out.
  const ControlId order[] = {ControlId::kText1,    ControlId::kCommand1, ControlId::kCommand2,
                             ControlId::kCommand3, ControlId::kCommand4, ControlId::kCommand5,
                             ControlId::kText2,    ControlId::kPicture1};
  std::string walk;
  bool in_order = true;
  for (const ControlId id : order) {
    HWND before = Focus(p);
    PostMessageW(before, WM_KEYDOWN, VK_TAB, 1);
    PostMessageW(before, WM_KEYUP, VK_TAB, static_cast<LPARAM>(0xC0000001));
    HWND expected = p.Control(id);
    const bool moved = WaitFor([&] { return Focus(p) == expected; }, 2000);
    walk += moved ? "+" : "-";
    in_order = in_order && moved;
  }
  Check(in_order, "Tab walks Text1, the five buttons, Text2 and back to Picture1", walk);
  Check(!fs::exists(p.Captures()), "nothing is captured before Start");
  // Resizing lays nothing out again.
  {
    HWND command1 = p.Control(ControlId::kCommand1);
    HWND picture = p.Control(ControlId::kPicture1);
    const RECT button_before = RectInParent(command1, p.form);
    const RECT picture_before = RectInParent(picture, p.form);
    SetWindowPos(p.form, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Sleep(300);
    const RECT button_after = RectInParent(command1, p.form);
    const RECT picture_after = RectInParent(picture, p.form);
    Check(EqualRect(&button_before, &button_after) && EqualRect(&picture_before, &picture_after),
          "a smaller window moves and sizes no control", RectText(picture_after));
  }
  p.Click(ControlId::kCommand4);
  Check(p.Ended(5000), "Exit ends the program");
  Stop(p);
}

void CaptureStopAndHelp(const fs::path& exe, const fs::path& work) {
  Program p;
  if (!Launch(exe, work / L"B 捕捉 images", p)) return Stop(p);
  HWND text1 = p.Control(ControlId::kText1);
  SetTextOf(text1, L"1");
  p.Click(ControlId::kCommand1);
  std::vector<fs::path> files;
  const bool two = WaitFor(
      [&] {
        files = Jpegs(p.Captures());
        return files.size() >= 2;
      },
      10000);
  Check(two, "Start writes captures at the interval", std::to_string(files.size()) + " files");
  p.Click(ControlId::kCommand2);
  Check(WaitFor([&] { return TextOf(text1) == L"0"; }, 5000), "Stop sets the interval field to 0");
  files = Settled(p.Captures());
  CheckScreenJpegs(files, "capture");
  // Named after the user's short date, "/" made "-", then "_" and the time.
  {
    wchar_t date[64] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, 64);
    std::wstring prefix = date;
    for (wchar_t& c : prefix) {
      if (c == L'/') c = L'-';
    }
    prefix += L"_";
    bool named = !files.empty();
    std::string names;
    for (const fs::path& file : files) {
      named = named && file.filename().native().rfind(prefix, 0) == 0 &&
              file.filename().native().find(L':') == std::wstring::npos;
      names += Utf8(file.filename().native()) + " ";
    }
    Check(named, "captures are named from the user's short date and time", names);
  }
  Sleep(2500);
  Check(Jpegs(p.Captures()).size() == files.size(), "after Stop no capture follows");
  // The folder the program made is the user's alone, and so is every shot.
  // Wine keeps no access list of a file: it shows one made from the file's
  // mode, which it sets from the list the folder was made with, and gives
  // new files the mode of the umask.
  {
    const std::wstring user = UserSid();
    const std::wstring folder = AccessList(p.Captures());
    if (RunsOnWine()) {
      Check(folder.find(L"(A;OICI;FA;;;" + user + L")") != std::wstring::npos &&
                folder.find(L";WD)") == std::wstring::npos,
            "the capture folder is closed to other users, as Wine shows it", Utf8(folder));
    } else {
      Check(!user.empty() && folder == L"D:P(A;OICI;FA;;;" + user + L")",
            "the capture folder is the user's alone", Utf8(folder));
      bool alone = !files.empty();
      std::string lists;
      for (const fs::path& file : files) {
        // Every entry of the list names the user, and nobody else.
        const std::wstring list = AccessList(file);
        std::wstring rest = list;
        for (std::size_t at; (at = rest.find(L";;;")) != std::wstring::npos;) {
          rest.erase(0, at + 3);
          alone = alone && rest.rfind(user + L")", 0) == 0;
        }
        alone = alone && list.find(L";;;") != std::wstring::npos;
        lists += Utf8(list) + " ";
      }
      Check(alone, "every shot is the user's alone", lists);
    }
  }

  // The help window.
  const auto help_text = Wide(quenfold::kHelpText);
  p.Click(ControlId::kCommand5);
  HWND help = nullptr;
  Check(WaitFor([&] { return (help = p.Help()) != nullptr && IsWindowVisible(help); }, 5000),
        "Help shows the help window");
  if (help == nullptr) return Stop(p);
  p.Click(ControlId::kCommand5);
  Sleep(300);
  Check(p.Help() == help && IsWindowVisible(help), "Help again: still the one visible window");
  std::string got;
  Check(TextOf(help) == Wide(quenfold::kHelpCaption), "help window caption");
  Check(ClientIs(help, 7305, 6120, got), "help window client area as designed", got);
  const LONG style = GetWindowLongW(help, GWL_STYLE);
  const LONG ex_style = GetWindowLongW(help, GWL_EXSTYLE);
  Check((ex_style & WS_EX_TOOLWINDOW) && !(style & WS_THICKFRAME) && (style & WS_SYSMENU) &&
            !(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)),
        "help window: fixed tool window with a close box only");
  const ControlDesign& design = quenfold::kHelpDesign.controls[0];
  HWND edit = GetWindow(help, GW_CHILD);
  Check(edit != nullptr && SameClass(ClassOf(edit), L"Edit"), "help text box is an edit field");
  if (edit == nullptr) return Stop(p);
  const LONG edit_style = GetWindowLongW(edit, GWL_STYLE);
  Check((edit_style & ES_MULTILINE) && !(edit_style & (WS_VSCROLL | WS_HSCROLL)),
        "help text box: multi-line, no scroll bars");
  Check(PlacedAsDesigned(edit, help, design, got), "help text box at its design place", got);
  Check(TextOf(edit) == help_text, "help text as designed");
  Check(WaitFor([&] { return Focus(p) == edit; }, 2000), "focus in the help text when shown");

  PostMessageW(help, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  PostMessageW(help, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
  Check(WaitFor([&] { return !IsWindowVisible(help); }, 3000) && IsWindow(help),
        "a click on the margin hides the help window");
  SetTextOf(edit, L"typed");
  p.Click(ControlId::kCommand5);
  Check(WaitFor([&] { return IsWindowVisible(help); }, 3000) && p.Help() == help,
        "Help shows the same window again");
  Check(TextOf(edit) == L"typed", "the help text keeps what was typed while hidden");
  PostMessageW(edit, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
  PostMessageW(edit, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
  Check(WaitFor([&] { return !IsWindowVisible(help); }, 3000), "a click on the text hides it");
  p.Click(ControlId::kCommand5);
  WaitFor([&] { return IsWindowVisible(help); }, 3000);
  PostMessageW(help, WM_CLOSE, 0, 0);
  Check(WaitFor([&] { return !IsWindow(help); }, 3000), "the close box unloads the help window");
  Check(!p.Ended(500) && IsWindowVisible(p.form), "the main window stays after the help closes");
  p.Click(ControlId::kCommand5);
  HWND again = nullptr;
  Check(WaitFor([&] { return (again = p.Help()) != nullptr && IsWindowVisible(again); }, 5000),
        "Help loads the help window again");
  if (again != nullptr) {
    Check(TextOf(GetWindow(again, GW_CHILD)) == help_text, "a new load shows the design text");
  }
  PostMessageW(p.form, WM_CLOSE, 0, 0);
  Check(p.Ended(5000), "closing the main window ends the program, help window included");
  Stop(p);
}

// A window of ours that holds the clipboard open keeps the capture waiting.
void BusyClipboard(const fs::path& exe, const fs::path& work) {
  HWND holder = CreateWindowExW(0, L"STATIC", L"clipboard holder", 0, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  Check(OpenClipboard(holder) != 0, "the helper holds the clipboard");
  Program p;
  if (!Launch(exe, work / L"C 剪贴板", p)) {
    CloseClipboard();
    DestroyWindow(holder);
    return Stop(p);
  }
  SetTextOf(p.Control(ControlId::kText1), L"1");
  p.Click(ControlId::kCommand1);
  Sleep(3500);
  Check(Jpegs(p.Captures()).empty() && !p.Ended(0), "a held clipboard makes the capture wait");
  CloseClipboard();
  DestroyWindow(holder);
  std::vector<fs::path> files;
  Check(WaitFor(
            [&] {
              files = Jpegs(p.Captures());
              return !files.empty();
            },
            8000),
        "once the clipboard is free the capture is saved");
  Sleep(300);
  CheckScreenJpegs(Jpegs(p.Captures()), "after the wait");
  p.Click(ControlId::kCommand4);
  Check(p.Ended(8000), "Exit during capturing ends the program");
  Stop(p);
}

void FolderIsAFile(const fs::path& exe, const fs::path& work) {
  const fs::path folder = work / L"D 文件";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  std::ofstream(folder / L"images_cam") << "a plain file";
  Program p;
  if (!Launch(exe, folder, p)) return Stop(p);
  SetTextOf(p.Control(ControlId::kText1), L"1");
  p.Click(ControlId::kCommand1);
  std::wstring caption, text;
  Check(AnswerBox(p, caption, text), "a failed save shows a message box");
  Check(caption == L"Quenfold" && text == L"保存图像失败/权限问题0",
        "the box says 保存图像失败/权限问题0 under the title", Utf8(caption + L" | " + text));
  Check(p.Ended(5000), "the program ends after the box");
  Stop(p);
}

// Puts text on the clipboard and pastes it over an edit field's text, the way
// a user's Ctrl+V does (a paste, unlike WM_SETTEXT, meets the field's limit).
bool PasteInto(HWND edit, const std::wstring& text) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory != nullptr) {
    std::memcpy(GlobalLock(memory), text.c_str(), bytes);
    GlobalUnlock(memory);
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
  }
  CloseClipboard();
  DWORD_PTR result = 0;
  SendMessageTimeoutW(edit, EM_SETSEL, 0, -1, SMTO_ABORTIFHUNG, 5000, &result);
  return SendMessageTimeoutW(edit, WM_PASTE, 0, 0, SMTO_ABORTIFHUNG, 30000, &result) != 0;
}

DWORD_PTR LengthOf(HWND hwnd) {
  DWORD_PTR length = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length);
  return length;
}

// Texts pasted into both fields get the designed answer: the interval field
// as Start leaves it, no message, no end; a megabyte arrives whole.
void HostileFieldTexts(const fs::path& exe, const fs::path& work) {
  Program p;
  if (!Launch(exe, work / L"G 输入", p)) return Stop(p);
  HWND text1 = p.Control(ControlId::kText1);
  HWND text2 = p.Control(ControlId::kText2);
  const std::wstring megabyte(std::size_t{1} << 20, L'x');
  const struct {
    const char* name;
    std::wstring interval, quality, field_after;
  } cases[] = {
      {"1e308", L"1e308", L"1e308", L"1e308"},
      {"-0", L"-0", L"-0", L"3"},
      {"nan", L"nan", L"nan", L"3"},
      {"full-width digits", L"\uff12", L"\uff15\uff10", L"3"},
      {"control characters", L"\x1b[2J\x01\x7f", L"\x07\x08", L"3"},
      // One more than the edit control takes by default.
      {"32,768 digits", std::wstring(32768, L'7'), L"80", L"65"},
      // Wine's edit control takes minutes over a megabyte of digits (its
      // time grows with the square of the run), so these megabytes are
      // letters after a number.
      {"a megabyte of quality", L"1", L"1" + megabyte, L"1"},
      {"a megabyte of interval", L"8" + megabyte, L"80", L"8" + megabyte},
  };
  for (const auto& c : cases) {
    p.Click(ControlId::kCommand2);
    WaitFor([&] { return TextOf(text1) == L"0"; }, 10000);
    const bool pasted = PasteInto(text1, c.interval) && PasteInto(text2, c.quality);
    Check(pasted && LengthOf(text1) == c.interval.size() && LengthOf(text2) == c.quality.size(),
          std::string(c.name) + ": both texts arrive whole",
          std::to_string(LengthOf(text1)) + " and " + std::to_string(LengthOf(text2)));
    p.Click(ControlId::kCommand1);
    std::wstring after;
    Check(WaitFor([&] { return (after = TextOf(text1)) == c.field_after; }, 10000),
          std::string(c.name) + ": the interval field after Start",
          Utf8(after.substr(0, 20)) + (after.size() > 20 ? "..." : ""));
    Sleep(300);
    Check(!p.Ended(0) && p.MessageBoxWindow() == nullptr,
          std::string(c.name) + ": no message, no end");
  }
  Sleep(1000);
  CheckScreenJpegs(Jpegs(p.Captures()), "hostile texts");
  p.Click(ControlId::kCommand4);
  Check(p.Ended(10000), "Exit ends the program");
  Stop(p);
}

void ViewImages(const fs::path& exe, const fs::path& work) {
  Program p;
  if (!Launch(exe, work / L"E 查看 images", p)) return Stop(p);
  p.Click(ControlId::kCommand3);
  Check(WaitFor([&] { return fs::is_directory(p.Captures()); }, 5000),
        "View images makes the capture folder");
  Sleep(1000);
  Check(!p.Ended(0), "the program goes on after starting the file browser");
  p.Click(ControlId::kCommand4);
  Check(p.Ended(5000), "Exit ends the program");
  Stop(p);
}

void RunTimeError(const fs::path& exe, const fs::path& work) {
  const fs::path folder = work / L"F 错误";
  if (!fs::is_directory(folder)) {
    std::printf("# skipped: %s has no prepared images_cam\n", Utf8(folder.native()).c_str());
    return;
  }
  Program p;
  if (!Launch(exe, folder, p)) return Stop(p);
  p.Click(ControlId::kCommand3);
  std::wstring caption, text;
  Check(AnswerBox(p, caption, text),
        "a folder that cannot be made gives the run-time error report");
  Check(caption == L"Quenfold" && text.find(L"75") != std::wstring::npos &&
            text.find(L"路径/文件访问错误") != std::wstring::npos,
        "the report gives the title, the number and the description",
        Utf8(caption + L" | " + text));
  Check(p.Ended(5000), "the program ends after the report");
  Stop(p);
}

}  // namespace

// For a picture of both windows: starts the program, shows the help window
// beside the main window and leaves both up.
int ShowBoth(const fs::path& exe, const fs::path& folder) {
  Program p;
  if (!Launch(exe, folder, p)) return 1;
  p.Click(ControlId::kCommand5);
  HWND help = nullptr;
  if (!WaitFor([&] { return (help = p.Help()) != nullptr && IsWindowVisible(help); }, 5000)) {
    return 1;
  }
  // Against the screen's right edge: over the picture area, clear of the controls.
  RECT rect;
  GetWindowRect(help, &rect);
  SetWindowPos(help, nullptr, GetSystemMetrics(SM_CXSCREEN) - (rect.right - rect.left), 40, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Sleep(500);
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wstring(argv[1]) == L"--show") return ShowBoth(argv[2], argv[3]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: windows_gui_test <Quenfold.exe> <work folder>\n");
    return 2;
  }
  const fs::path exe = argv[1];
  const fs::path work = argv[2];
  LayoutAndExit(exe, work);
  CaptureStopAndHelp(exe, work);
  BusyClipboard(exe, work);
  FolderIsAFile(exe, work);
  ViewImages(exe, work);
  RunTimeError(exe, work);
  HostileFieldTexts(exe, work);
  std::printf("# %d checks, %d failed\n", g_checks, g_failures);
  return g_failures;
}
