// The Windows layer's pictures: a GDI bitmap behind the core's Picture, which
// Picture1 draws with BitBlt and the JPEG writer hands to GDI+. The layer's
// own bitmaps are the screen shots' DIB sections and the design picture;
// only this layer and its writer know the type.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <memory>

#include "base/picture.h"

namespace quenfold::win32 {

// A bitmap that GDI can select into a device context.
class GdiBitmap : public Bitmap {
 public:
  // Never null; good for as long as the bitmap lives.
  virtual HBITMAP handle() const = 0;
};

// The GDI bitmap behind the picture; null where it holds none, or a bitmap
// of another kind (pixels in memory only).
inline HBITMAP GdiHandle(const Picture& picture) {
  const auto* gdi = dynamic_cast<const GdiBitmap*>(picture.bitmap());
  return gdi != nullptr ? gdi->handle() : nullptr;
}

// A DIB section of its own: 32-bit pixels B, G, R, X, rows top to bottom,
// readable in memory.
class DibSection final : public GdiBitmap {
 public:
  // Null without memory for it.
  static std::shared_ptr<DibSection> Make(int width, int height);
  ~DibSection() override;
  DibSection(const DibSection&) = delete;
  DibSection& operator=(const DibSection&) = delete;
  int width() const override { return width_; }
  int height() const override { return height_; }
  PixelView pixels() const override;
  HBITMAP handle() const override { return bitmap_; }

 private:
  DibSection(HBITMAP bitmap, void* bits, int width, int height)
      : bitmap_(bitmap), bits_(bits), width_(width), height_(height) {}
  HBITMAP bitmap_;
  void* bits_;
  int width_;
  int height_;
};

// A Picture that owns the GDI bitmap and deletes it with its last copy.
Picture OwnedPicture(HBITMAP bitmap);

}  // namespace quenfold::win32
