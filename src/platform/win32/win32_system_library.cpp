// The system libraries and functions found at run time (see the header).
#include "platform/win32/win32_system_library.h"

#include <string>

namespace quenfold::win32 {

void LoadLibrariesFromSystemFolderOnly() {
  // Looked up, not imported: Windows 7 has it only with KB2533623, and the
  // program must start without it.
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  const auto set_default_directories = SystemFunction<SetDefaultDllDirectoriesFunction>(
      GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
  if (set_default_directories != nullptr && set_default_directories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    return;
  }
  // Without it the current folder at least leaves the search; the program's
  // own loads name the system folder in full (LoadSystemLibrary).
  SetDllDirectoryW(L"");
}

HMODULE LoadSystemLibrary(const wchar_t* name, LoadLibraryExFunction load) {
  HMODULE library = load(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) return library;
  // Windows 7 without KB2533623 refuses the flag. The full path names the
  // file itself, and the libraries it loads in turn are searched from its
  // folder first.
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring path(folder, length);
  path += L'\\';
  path += name;
  return load(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

const NtdllFunctions& Ntdll() {
  static const NtdllFunctions functions = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return NtdllFunctions{
        SystemFunction<decltype(NtdllFunctions::create_file)>(ntdll, "NtCreateFile"),
        SystemFunction<decltype(NtdllFunctions::status_to_dos_error)>(ntdll,
                                                                      "RtlNtStatusToDosError")};
  }();
  return functions;
}

}  // namespace quenfold::win32
