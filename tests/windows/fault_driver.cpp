// One user's session with Quenfold.exe for the host-side fault tests
// (tests/windows/wine_fault_test.py), which break the disk, the clock or the
// folder's name from outside Wine while this drives the program. Prints what
// happened, a line an event:
//   started / box: <caption> | <text> / stopped / opened / ended <exit code>
//   gave up: <what>
//
//   windows_fault_driver capture <Quenfold.exe> <folder> <interval> <stop file>
//     types the interval, clicks Start, then either answers the message box
//     the program shows, or, once <stop file> exists, clicks Stop and Exit.
//   windows_fault_driver view <Quenfold.exe> <folder> <opened file>
//     clicks View images, waits for <opened file>, then clicks Exit.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "drive_win.h"
#include "program_win.h"

namespace {

namespace fs = std::filesystem;
using quenfold::ControlId;
using namespace quenfold::testing;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int End(Program& p) {
  DWORD code = 259;
  if (p.Ended(20000)) {
    GetExitCodeProcess(p.process.hProcess, &code);
    Say("ended " + std::to_string(code));
  } else {
    Say("gave up: the program did not end");
  }
  Stop(p);
  return 0;
}

int Capture(const fs::path& exe, const fs::path& folder, const std::wstring& interval,
            const fs::path& stop_file) {
  Program p;
  if (!Launch(exe, folder, p)) return 1;
  // Found by its design text, so before that text is replaced.
  HWND text1 = p.Control(ControlId::kText1);
  SetTextOf(text1, interval);
  p.Click(ControlId::kCommand1);
  Say("started");
  bool box = false;
  const bool happened = WaitFor(
      [&] {
        box = p.MessageBoxWindow() != nullptr;
        return box || fs::exists(stop_file) || p.Ended(0);
      },
      180000, 20);
  if (!happened) {
    Say("gave up: neither a message box nor the stop file");
  } else if (box) {
    std::wstring caption, text;
    AnswerBox(p, caption, text);
    Say("box: " + Utf8(caption) + " | " + Utf8(text));
  } else if (!p.Ended(0)) {
    p.Click(ControlId::kCommand2);
    if (WaitFor([&] { return TextOf(text1) == L"0"; }, 10000)) {
      Say("stopped");
    }
    p.Click(ControlId::kCommand4);
  }
  return End(p);
}

int View(const fs::path& exe, const fs::path& folder, const fs::path& opened) {
  Program p;
  if (!Launch(exe, folder, p)) return 1;
  p.Click(ControlId::kCommand3);
  Say("started");
  if (WaitFor([&] { return fs::exists(opened) || p.MessageBoxWindow() != nullptr; }, 20000) &&
      fs::exists(opened)) {
    Say("opened");
  } else if (p.MessageBoxWindow() != nullptr) {
    std::wstring caption, text;
    AnswerBox(p, caption, text);
    Say("box: " + Utf8(caption) + " | " + Utf8(text));
    return End(p);
  } else {
    Say("gave up: the file browser did not start");
  }
  p.Click(ControlId::kCommand4);
  return End(p);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"capture" && argc == 6) return Capture(argv[2], argv[3], argv[4], argv[5]);
  if (mode == L"view" && argc == 5) return View(argv[2], argv[3], argv[4]);
  std::fprintf(
      stderr,
      "usage: windows_fault_driver capture <Quenfold.exe> <folder> <interval> <stop file>\n"
      "       windows_fault_driver view <Quenfold.exe> <folder> <opened file>\n");
  return 2;
}
