// The picture that Picture1 shows before the first capture: a JPEG stored in
// the program's resources (RCDATA 2), decoded with GDI+ into a GDI bitmap at
// start. GDI+ and the memory stream are looked up at run time from the system
// folder like the JPEG writer's; where anything is missing the picture area
// starts empty, since the program has no handler at start that could report
// an error.
#include <objidl.h>

#include "platform/win32/win32_desktop.h"
#include "platform/win32/win32_gdiplus.h"
#include "platform/win32/win32_system_library.h"

namespace quenfold::win32 {

namespace {

constexpr int kDesignPictureResource = 2;

}  // namespace

HBITMAP LoadDesignPicture(HINSTANCE instance) {
  HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(kDesignPictureResource),
                                 MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (resource == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(instance, resource);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  const DWORD size = SizeofResource(instance, resource);
  if (bytes == nullptr || size == 0) return nullptr;

  using CreateMemStream = IStream*(WINAPI*)(const BYTE*, UINT);
  using Startup = gdiplus::Status(WINAPI*)(ULONG_PTR*, const gdiplus::StartupInput*, void*);
  using FromStream = gdiplus::Status(WINAPI*)(IStream*, void**);
  using ToHbitmap = gdiplus::Status(WINAPI*)(void*, HBITMAP*, DWORD);
  using Dispose = gdiplus::Status(WINAPI*)(void*);
  using Shutdown = void(WINAPI*)(ULONG_PTR);
  HMODULE shlwapi = LoadSystemLibrary(L"shlwapi.dll");
  HMODULE gdiplus_dll = LoadSystemLibrary(L"gdiplus.dll");
  const auto create_stream = SystemFunction<CreateMemStream>(shlwapi, "SHCreateMemStream");
  const auto startup = SystemFunction<Startup>(gdiplus_dll, "GdiplusStartup");
  const auto from_stream = SystemFunction<FromStream>(gdiplus_dll, "GdipCreateBitmapFromStream");
  const auto to_hbitmap = SystemFunction<ToHbitmap>(gdiplus_dll, "GdipCreateHBITMAPFromBitmap");
  const auto dispose = SystemFunction<Dispose>(gdiplus_dll, "GdipDisposeImage");
  const auto shutdown = SystemFunction<Shutdown>(gdiplus_dll, "GdiplusShutdown");
  if (!create_stream || !startup || !from_stream || !to_hbitmap || !dispose || !shutdown) {
    return nullptr;
  }

  IStream* stream = create_stream(static_cast<const BYTE*>(bytes), size);
  if (stream == nullptr) return nullptr;
  HBITMAP result = nullptr;
  ULONG_PTR token = 0;
  const gdiplus::StartupInput input = {1, nullptr, 0, 0};
  if (startup(&token, &input, nullptr) == 0) {
    void* bitmap = nullptr;
    if (from_stream(stream, &bitmap) == 0) {
      if (to_hbitmap(bitmap, &result, 0xFFFFFFFF) != 0) result = nullptr;
      dispose(bitmap);
    }
    shutdown(token);
  }
  stream->Release();
  return result;
}

}  // namespace quenfold::win32
