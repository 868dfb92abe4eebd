// The system libraries and functions found at run time (see the header).
#include "platform/win32/win32_system_library.h"

#include <string>

namespace quenfold::win32 {

namespace {

SystemFunctions Load() {
  SystemFunctions functions;
#define QUENFOLD_LOAD_FUNCTION(type, name, parameters) \
  table.name = reinterpret_cast<decltype(table.name)>( \
      reinterpret_cast<void*>(GetProcAddress(table.library, #name)));
#define QUENFOLD_LOAD_LIBRARY(member, file, list)              \
  {                                                            \
    auto& table = functions.member;                            \
    table.library = LoadSystemLibrary(file);                   \
    if (table.library != nullptr) list(QUENFOLD_LOAD_FUNCTION) \
  }
  QUENFOLD_SYSTEM_LIBRARIES(QUENFOLD_LOAD_LIBRARY)
#undef QUENFOLD_LOAD_LIBRARY
#undef QUENFOLD_LOAD_FUNCTION
  return functions;
}

}  // namespace

SystemFunctions& System() {
  static SystemFunctions functions = Load();
  return functions;
}

void LoadLibrariesFromSystemFolderOnly() {
  // The table's own libraries are loaded by the system folder's name whatever
  // the search order, so it may be loaded before the order is set.
  const auto set_default_directories = System().kernel32.SetDefaultDllDirectories;
  if (set_default_directories != nullptr && set_default_directories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    return;
  }
  // Without it the current folder at least leaves the search; the program's
  // own loads name the system folder in full (LoadSystemLibrary).
  SetDllDirectoryW(L"");
}

void MakeProcessDpiAware() {
  const SystemFunctions& system = System();
  // Windows 10 1703 and later: v2 scales the frame and the system's dialogs
  // too. ERROR_ACCESS_DENIED: the manifest has set an awareness already.
  if (const auto set_context = system.user32.SetProcessDpiAwarenessContext) {
    const auto per_monitor_v2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
    const auto per_monitor = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3));
    if (set_context(per_monitor_v2) || GetLastError() == ERROR_ACCESS_DENIED) return;
    if (set_context(per_monitor)) return;
  }
  // Windows 8.1 and later: per-monitor (v1).
  if (const auto set_awareness = system.shcore.SetProcessDpiAwareness) {
    const HRESULT result = set_awareness(2);  // PROCESS_PER_MONITOR_DPI_AWARE
    if (SUCCEEDED(result) || result == E_ACCESSDENIED) return;
  }
  // Windows 7: the system's dpi, which is the only one there.
  if (const auto set_aware = system.user32.SetProcessDPIAware) set_aware();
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

}  // namespace quenfold::win32
