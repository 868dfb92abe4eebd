// The picture that Picture1 shows before the first capture: a JPEG stored in
// the program's resources, decoded with GDI+ into a GDI bitmap at start. GDI+
// and the memory stream come from the table of loaded functions, like the
// JPEG writer's; where anything is missing the picture area starts empty,
// since the program has no handler at start that could report an error.
#include <objidl.h>

#include "platform/win32/resource.h"
#include "platform/win32/win32_desktop.h"
#include "platform/win32/win32_system_library.h"

namespace quenfold::win32 {

HBITMAP LoadDesignPicture(HINSTANCE instance) {
  HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(QUENFOLD_DESIGN_PICTURE_ID), RT_RCDATA);
  if (resource == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(instance, resource);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  const DWORD size = SizeofResource(instance, resource);
  if (bytes == nullptr || size == 0) return nullptr;

  const auto& shlwapi = System().shlwapi;
  const auto& gdiplus = System().gdiplus;
  if (!shlwapi.SHCreateMemStream || !gdiplus.GdiplusStartup ||
      !gdiplus.GdipCreateBitmapFromStream || !gdiplus.GdipCreateHBITMAPFromBitmap ||
      !gdiplus.GdipDisposeImage || !gdiplus.GdiplusShutdown) {
    return nullptr;
  }
  IStream* stream = shlwapi.SHCreateMemStream(static_cast<const BYTE*>(bytes), size);
  if (stream == nullptr) return nullptr;
  HBITMAP result = nullptr;
  ULONG_PTR token = 0;
  const gdiplus::StartupInput input = {1, nullptr, FALSE, FALSE};
  if (gdiplus.GdiplusStartup(&token, &input, nullptr) == 0) {
    gdiplus::Image* bitmap = nullptr;
    if (gdiplus.GdipCreateBitmapFromStream(stream, &bitmap) == 0) {
      if (gdiplus.GdipCreateHBITMAPFromBitmap(bitmap, &result, 0xFFFFFFFF) != 0) result = nullptr;
      gdiplus.GdipDisposeImage(bitmap);
    }
    gdiplus.GdiplusShutdown(token);
  }
  stream->Release();
  return result;
}

}  // namespace quenfold::win32
