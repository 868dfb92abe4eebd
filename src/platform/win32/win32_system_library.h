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
#include <winternl.h>

namespace quenfold::win32 {

// From here on, libraries this process loads by bare name, and the libraries
// they in turn load, come from the system folder only. First thing at start.
void LoadLibrariesFromSystemFolderOnly();

// Makes the process per-monitor dpi aware (v2, else v1, else system aware)
// where the manifest's setting was not read: Windows before 10 1703 knows no
// v2, Windows 7 nothing past system awareness. The functions are looked up,
// since each exists only from some version on. Before the first window.
void MakeProcessDpiAware();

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

// ntdll's functions that the program calls, looked up rather than imported:
// ntdll's import library would also hand the program's C library calls to
// ntdll's own copies. ntdll is in every process from its first moment.
struct NtdllFunctions {
  NTSTATUS(NTAPI* create_file)
  (HANDLE* file, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes, IO_STATUS_BLOCK* io,
   LARGE_INTEGER* allocation, ULONG file_attributes, ULONG share, ULONG disposition, ULONG options,
   void* extended_attributes, ULONG extended_attributes_length);
  ULONG(NTAPI* status_to_dos_error)(NTSTATUS status);
};
const NtdllFunctions& Ntdll();

}  // namespace quenfold::win32
