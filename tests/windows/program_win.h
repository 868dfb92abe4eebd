// A copy of Quenfold.exe started in a folder of its own and driven from
// another process: its controls found by their design texts, button clicks
// posted, its message box read and answered, its end awaited.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "drive_win.h"
#include "ui/main_window/form1_design.h"

namespace quenfold::testing {

struct Program {
  PROCESS_INFORMATION process{};
  HWND form = nullptr;
  std::filesystem::path folder;

  HWND Control(const quenfold::ControlDesign& design) const {
    for (HWND child : Children(form)) {
      if (GetParent(child) != form) continue;
      if (design.kind == quenfold::ControlKind::kPictureBox) {
        if (ClassOf(child) == L"QuenfoldPicture") return child;
      } else if (TextOf(child) == Wide(design.text)) {
        return child;
      }
    }
    return nullptr;
  }
  HWND Control(quenfold::ControlId id) const {
    return Control(quenfold::FindControl(quenfold::kForm1Design, id));
  }
  void Click(quenfold::ControlId id) const {
    HWND button = Control(id);
    PostMessageW(form, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
  }
  bool Ended(DWORD milliseconds) const {
    return WaitForSingleObject(process.hProcess, milliseconds) == WAIT_OBJECT_0;
  }
  HWND Help() const { return TopWindow(process.dwProcessId, L"QuenfoldHelp"); }
  HWND MessageBoxWindow() const { return TopWindow(process.dwProcessId, L"#32770"); }
  std::filesystem::path Captures() const { return folder / L"images_cam"; }
};

// Copies the program into the scenario's folder and starts it there.
inline bool Launch(const std::filesystem::path& exe, const std::filesystem::path& folder,
                   Program& program) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path copy = folder / L"Quenfold.exe";
  program.folder = folder;
  if (!CopyFileW(exe.c_str(), copy.c_str(), FALSE)) {
    Check(false, "copy the program", Utf8(copy.native()));
    return false;
  }
  std::wstring command = L"\"" + copy.native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &program.process)) {
    Check(false, "start the program", std::to_string(GetLastError()));
    return false;
  }
  const bool shown = WaitFor(
      [&] {
        program.form = TopWindow(program.process.dwProcessId, L"QuenfoldForm1");
        return program.form != nullptr && IsWindowVisible(program.form);
      },
      30000);  // a loaded machine under Wine is slow to start one
  Check(shown, "the main window comes up");
  if (shown) WaitForInputIdle(program.process.hProcess, 5000);
  return shown;
}

inline void Stop(Program& program) {
  if (WaitForSingleObject(program.process.hProcess, 0) != WAIT_OBJECT_0) {
    TerminateProcess(program.process.hProcess, 99);
    WaitForSingleObject(program.process.hProcess, 5000);
  }
  CloseHandle(program.process.hThread);
  CloseHandle(program.process.hProcess);
}

// The box of a program that is ending, answered with OK.
inline bool AnswerBox(const Program& p, std::wstring& caption, std::wstring& text) {
  HWND box = nullptr;
  if (!WaitFor([&] { return (box = p.MessageBoxWindow()) != nullptr; }, 10000)) return false;
  Sleep(200);
  caption = TextOf(box);
  wchar_t buffer[512] = {};
  GetDlgItemTextW(box, 0xFFFF, buffer, 512);
  text = buffer;
  DWORD_PTR result = 0;
  SendMessageTimeoutW(box, WM_COMMAND, IDOK, 0, SMTO_ABORTIFHUNG, 3000, &result);
  return true;
}

}  // namespace quenfold::testing
