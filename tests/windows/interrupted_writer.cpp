// A shot that never finishes, for the writer's tests: the real writer saves
// one big picture as <folder>\shot.jpg, signals <saving> as the encoder
// starts and <saved> once the encoder is done, then waits for the test to
// kill it, so that the kill always comes before the finished file would
// take its name.
//
//   windows_interrupted_writer <folder> <saving event> <saved event>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/jpeg_writer.h"
#include "platform/win32/win32_bitmap.h"
#include "platform/win32/win32_system_library.h"

namespace {

using namespace quenfold;

// A DIB section large enough that the encoder takes a while, and busy
// enough that the file grows as it goes.
class BigBitmap final : public win32::GdiBitmap {
 public:
  BigBitmap() {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = -kHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap_ == nullptr) return;
    auto* pixels = static_cast<std::uint32_t*>(bits);
    std::uint32_t state = 0x12345678;
    for (int i = 0; i < kWidth * kHeight; ++i) {
      state = state * 1664525u + 1013904223u;
      pixels[i] = state >> 8;
    }
  }
  ~BigBitmap() override { DeleteObject(bitmap_); }
  int width() const override { return kWidth; }
  int height() const override { return kHeight; }
  HBITMAP handle() const override { return bitmap_; }

 private:
  static constexpr int kWidth = 6000;
  static constexpr int kHeight = 4000;
  HBITMAP bitmap_ = nullptr;
};

decltype(win32::SystemFunctions::gdiplus) g_real;
HANDLE g_saving = nullptr;
HANDLE g_saved = nullptr;

gdiplus::Status WINAPI SaveThenWait(gdiplus::Image* image, const WCHAR* path, const CLSID* encoder,
                                    const gdiplus::EncoderParameters* parameters) {
  SetEvent(g_saving);
  g_real.GdipSaveImageToFile(image, path, encoder, parameters);
  SetEvent(g_saved);
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  g_saving = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
  g_saved = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
  if (g_saving == nullptr || g_saved == nullptr) return 3;
  g_real = win32::System().gdiplus;
  win32::System().gdiplus.GdipSaveImageToFile = SaveThenWait;
  const Picture picture(std::make_shared<BigBitmap>());
  WriteJpegFile(picture, std::filesystem::path(argv[1]) / L"shot.jpg", 90);
  return 1;  // the save failed before the encoder started
}
