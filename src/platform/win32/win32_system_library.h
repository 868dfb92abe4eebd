// The system libraries and functions the Windows program finds at run time,
// in one table: one list per library below, each function declared once with
// its signature. Users start the program from any folder, a Downloads folder
// included, where a file named like a system library may lie beside it: a
// library loaded by its bare name is searched in the program's folder first
// (gdiplus.dll is no known DLL that the system always takes from its own
// folder), so every library here comes from the system folder by design.
//
// A function is looked up rather than imported where some supported Windows
// lacks it (Windows 7 to 11: the dpi functions), where its library may be
// missing and the program must start anyway (GDI+, shlwapi, shcore), or where
// importing it would do harm (ntdll). The JPEG writer's file steps are
// in the table too: it is the writer's test seam, where a test swaps entries
// to see every call the writer makes and every record it hands over.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#include <winternl.h>

#include "platform/win32/win32_gdiplus.h"

struct IStream;

// Each list: F(return type, name, (parameters)), the name as the library
// exports it.

// Windows 7 has SetDefaultDllDirectories only with KB2533623. The file steps
// are the writer's, listed here for its test.
#define QUENFOLD_KERNEL32_FUNCTIONS(F)                          \
  F(BOOL, SetDefaultDllDirectories, (DWORD directories))        \
  F(BOOL, MoveFileExW, (LPCWSTR from, LPCWSTR to, DWORD flags)) \
  F(BOOL, DeleteFileW, (LPCWSTR path))                          \
  F(BOOL, RemoveDirectoryW, (LPCWSTR path))

// From Windows 10 1607 (the ...ForDpi ones), 1703 (the context) and Vista.
#define QUENFOLD_USER32_FUNCTIONS(F)                                                              \
  F(UINT, GetDpiForWindow, (HWND window))                                                         \
  F(BOOL, AdjustWindowRectExForDpi,                                                               \
    (RECT * rect, DWORD style, BOOL menu, DWORD ex_style, UINT dpi))                              \
  F(BOOL, SystemParametersInfoForDpi, (UINT action, UINT param, void* value, UINT ini, UINT dpi)) \
  F(BOOL, SetProcessDpiAwarenessContext, (HANDLE context))                                        \
  F(BOOL, SetProcessDPIAware, ())

// Windows 8.1 and later.
#define QUENFOLD_SHCORE_FUNCTIONS(F) F(HRESULT, SetProcessDpiAwareness, (int awareness))

#define QUENFOLD_SHLWAPI_FUNCTIONS(F) F(IStream*, SHCreateMemStream, (const BYTE* data, UINT size))

// GDI+'s flat API.
#define QUENFOLD_GDIPLUS_FUNCTIONS(F)                                                \
  F(quenfold::gdiplus::Status, GdiplusStartup,                                       \
    (ULONG_PTR * token, const quenfold::gdiplus::StartupInput* input, void* output)) \
  F(void, GdiplusShutdown, (ULONG_PTR token))                                        \
  F(quenfold::gdiplus::Status, GdipCreateBitmapFromHBITMAP,                          \
    (HBITMAP bitmap, HPALETTE palette, quenfold::gdiplus::Image * *image))           \
  F(quenfold::gdiplus::Status, GdipCreateBitmapFromScan0,                            \
    (INT width, INT height, INT stride, INT format, BYTE * scan0,                    \
     quenfold::gdiplus::Image * *image))                                             \
  F(quenfold::gdiplus::Status, GdipCreateBitmapFromStream,                           \
    (IStream * stream, quenfold::gdiplus::Image * *image))                           \
  F(quenfold::gdiplus::Status, GdipCreateHBITMAPFromBitmap,                          \
    (quenfold::gdiplus::Image * image, HBITMAP * bitmap, DWORD background))          \
  F(quenfold::gdiplus::Status, GdipSaveImageToFile,                                  \
    (quenfold::gdiplus::Image * image, const WCHAR* path, const CLSID* encoder,      \
     const quenfold::gdiplus::EncoderParameters* parameters))                        \
  F(quenfold::gdiplus::Status, GdipDisposeImage, (quenfold::gdiplus::Image * image))

// Looked up rather than imported: ntdll's import library would also hand the
// program's C library calls to ntdll's own copies.
#define QUENFOLD_NTDLL_FUNCTIONS(F)                                                           \
  F(NTSTATUS, NtCreateFile,                                                                   \
    (HANDLE * file, ACCESS_MASK access, OBJECT_ATTRIBUTES * attributes, IO_STATUS_BLOCK * io, \
     LARGE_INTEGER * allocation, ULONG file_attributes, ULONG share, ULONG disposition,       \
     ULONG options, void* extended_attributes, ULONG extended_attributes_length))             \
  F(ULONG, RtlNtStatusToDosError, (NTSTATUS status))

// The libraries: F(member, file name, list).
#define QUENFOLD_SYSTEM_LIBRARIES(F)                        \
  F(kernel32, L"kernel32.dll", QUENFOLD_KERNEL32_FUNCTIONS) \
  F(user32, L"user32.dll", QUENFOLD_USER32_FUNCTIONS)       \
  F(shcore, L"shcore.dll", QUENFOLD_SHCORE_FUNCTIONS)       \
  F(shlwapi, L"shlwapi.dll", QUENFOLD_SHLWAPI_FUNCTIONS)    \
  F(gdiplus, L"gdiplus.dll", QUENFOLD_GDIPLUS_FUNCTIONS)    \
  F(ntdll, L"ntdll.dll", QUENFOLD_NTDLL_FUNCTIONS)

namespace quenfold::win32 {

#define QUENFOLD_FUNCTION_POINTER(type, name, parameters) type(WINAPI* name) parameters = nullptr;
#define QUENFOLD_LIBRARY_TABLE(member, file, list) \
  struct {                                         \
    HMODULE library = nullptr;                     \
    list(QUENFOLD_FUNCTION_POINTER)                \
  } member;

// Every function of the lists; null where the system has no such function,
// or no such library (then `library` is null too).
struct SystemFunctions {
  QUENFOLD_SYSTEM_LIBRARIES(QUENFOLD_LIBRARY_TABLE)
};

#undef QUENFOLD_LIBRARY_TABLE
#undef QUENFOLD_FUNCTION_POINTER

// The table, its libraries loaded from the system folder at the first call.
// A test may overwrite entries and must put the saved table back afterwards.
SystemFunctions& System();

// From here on, libraries this process loads by bare name, and the libraries
// they in turn load, come from the system folder only. First thing at start.
void LoadLibrariesFromSystemFolderOnly();

// Makes the process per-monitor dpi aware (v2, else v1, else system aware)
// where the manifest's setting was not read: Windows before 10 1703 knows no
// v2, Windows 7 nothing past system awareness. Before the first window.
void MakeProcessDpiAware();

// LoadLibraryExW's shape, so that a test can stand in for it.
using LoadLibraryExFunction = HMODULE(WINAPI*)(LPCWSTR name, HANDLE file, DWORD flags);

// The library `name` (e.g. L"gdiplus.dll") from the system folder, never a
// file of that name elsewhere; null where the system has none.
HMODULE LoadSystemLibrary(const wchar_t* name, LoadLibraryExFunction load = ::LoadLibraryExW);

}  // namespace quenfold::win32
