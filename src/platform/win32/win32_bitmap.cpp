// The Windows layer's pictures (see the header).
#include "platform/win32/win32_bitmap.h"

namespace quenfold::win32 {

namespace {

// A GDI bitmap the layer was handed to keep: the design picture.
class OwnedBitmap final : public GdiBitmap {
 public:
  explicit OwnedBitmap(HBITMAP bitmap) : bitmap_(bitmap) {
    BITMAP info{};
    GetObjectW(bitmap_, sizeof info, &info);
    width_ = info.bmWidth;
    height_ = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
  }
  ~OwnedBitmap() override { DeleteObject(bitmap_); }
  OwnedBitmap(const OwnedBitmap&) = delete;
  OwnedBitmap& operator=(const OwnedBitmap&) = delete;
  int width() const override { return width_; }
  int height() const override { return height_; }
  HBITMAP handle() const override { return bitmap_; }

 private:
  HBITMAP bitmap_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace

std::shared_ptr<DibSection> DibSection::Make(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down, like the Picture's pixels
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    if (bitmap != nullptr) DeleteObject(bitmap);
    return nullptr;
  }
  return std::shared_ptr<DibSection>(new DibSection(bitmap, bits, width, height));
}

DibSection::~DibSection() { DeleteObject(bitmap_); }

PixelView DibSection::pixels() const {
  return {static_cast<const std::uint8_t*>(bits_), width_, height_,
          static_cast<std::ptrdiff_t>(width_) * 4};
}

Picture OwnedPicture(HBITMAP bitmap) { return Picture(std::make_shared<OwnedBitmap>(bitmap)); }

}  // namespace quenfold::win32
