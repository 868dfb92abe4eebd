// The Windows layer's clipboard (see the header).
#include "platform/win32/win32_clipboard.h"

#include <cstring>

#include "base/runtime_error.h"

namespace quenfold::win32 {

namespace {

// Closes the clipboard however the block is left.
struct OpenedClipboard {
  ~OpenedClipboard() { CloseClipboard(); }
};

// Puts a DWORD under a registered format on the opened clipboard.
void SetDword(UINT format, DWORD value) {
  if (format == 0) return;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof value);
  if (memory == nullptr) return;
  std::memcpy(GlobalLock(memory), &value, sizeof value);
  GlobalUnlock(memory);
  if (SetClipboardData(format, memory) == nullptr) GlobalFree(memory);
}

}  // namespace

void PutDibOnClipboard(HWND owner, const PixelView& pixels) {
  static const UINT history_format = RegisterClipboardFormatW(L"CanIncludeInClipboardHistory");
  static const UINT cloud_format = RegisterClipboardFormatW(L"CanUploadToCloudClipboard");
  const std::size_t row = static_cast<std::size_t>(pixels.width) * 4;
  const std::size_t image = row * static_cast<std::size_t>(pixels.height);
  // Made before the clipboard is opened, so that it is held for the shortest time.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof(BITMAPINFOHEADER) + image);
  if (memory == nullptr) throw RuntimeError(kErrOutOfMemory);
  auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(memory));
  *header = BITMAPINFOHEADER{};
  header->biSize = sizeof *header;
  header->biWidth = pixels.width;
  header->biHeight = pixels.height;  // bottom-up: what every reader of CF_DIB takes
  header->biPlanes = 1;
  header->biBitCount = 32;
  header->biCompression = BI_RGB;
  header->biSizeImage = static_cast<DWORD>(image);
  auto* out = reinterpret_cast<std::uint8_t*>(header + 1);
  for (int y = 0; y < pixels.height; ++y) {
    std::memcpy(out + static_cast<std::size_t>(pixels.height - 1 - y) * row,
                pixels.data + static_cast<std::ptrdiff_t>(y) * pixels.stride, row);
  }
  GlobalUnlock(memory);

  if (!OpenClipboard(owner)) {
    GlobalFree(memory);
    throw RuntimeError(kErrClipboardBusy);
  }
  OpenedClipboard opened;
  EmptyClipboard();
  if (SetClipboardData(CF_DIB, memory) == nullptr) GlobalFree(memory);
  SetDword(history_format, 0);
  SetDword(cloud_format, 0);
}

}  // namespace quenfold::win32
