// Stands in for the file browser (C:\windows\explorer.exe) in the fault tests:
// writes the arguments it was started with, as the system splits its command
// line, one UTF-8 line each into "explorer-args.txt" beside itself, through a
// temporary file so that a reader never sees half of them.
// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <filesystem>
#include <fstream>
#include <string>

#include "drive_win.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::filesystem::path folder =
      std::filesystem::path(std::wstring(self, length)).parent_path();
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  {
    std::ofstream out(folder / L"explorer-args.txt.new", std::ios::binary);
    for (int i = 0; i < count; ++i) out << quenfold::testing::Utf8(args[i]) << '\n';
  }
  LocalFree(args);
  MoveFileExW((folder / L"explorer-args.txt.new").c_str(), (folder / L"explorer-args.txt").c_str(),
              MOVEFILE_REPLACE_EXISTING);
  return 0;
}
