// The system libraries and functions the Windows program finds at run time,
// in one place. Users start the program from any folder, a Downloads folder
// included, where a file named like a system library may lie beside it: a
// library loaded by its bare name is searched in the program's folder first
// (gdiplus.dll is no known DLL that the system always takes from its own
// folder), so every library here comes from the system folder by design.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

namespace quenfold::win32 {

// From here on, libraries this process loads by bare name, and the libraries
// they in turn load, come from the system folder only. First thing at start.
void LoadLibrariesFromSystemFolderOnly();

// LoadLibraryExW's shape, so that a test can stand in for it.
using LoadLibraryExFunction = HMODULE(WINAPI*)(LPCWSTR name, HANDLE file, DWORD flags);

// The library `name` (e.g. L"gdiplus.dll") from the system folder, never a
// file of that name elsewhere; null where the system has none.
HMODULE LoadSystemLibrary(const wchar_t* name, LoadLibraryExFunction load = ::LoadLibraryExW);

// Function `name` of `library` as type F; null where either is missing.
template <typename F>
F SystemFunction(HMODULE library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace quenfold::win32
