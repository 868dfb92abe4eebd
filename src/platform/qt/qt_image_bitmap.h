// The Linux layer's pictures: a QImage behind the core's Picture, so that a
// shot reaches the clipboard, Picture1 and the encoder without a copy.
// Internal to platform/qt.
#pragma once

#include <QImage>
#include <memory>
#include <utility>

#include "base/picture.h"
#include "base/screen_shot.h"

namespace quenfold {

// A picture whose pixels are a QImage in 32-bit B, G, R, X order.
class ImageBitmap final : public Bitmap {
 public:
  explicit ImageBitmap(QImage image) : image_(std::move(image)) {
    if (image_.format() != QImage::Format_RGB32 && image_.format() != QImage::Format_ARGB32) {
      image_ = image_.convertToFormat(QImage::Format_RGB32);
    }
  }
  int width() const override { return image_.width(); }
  int height() const override { return image_.height(); }
  PixelView pixels() const override {
    return {image_.constBits(), image_.width(), image_.height(), image_.bytesPerLine()};
  }
  const QImage& image() const { return image_; }

 private:
  QImage image_;
};

// The picture's pixels as a QImage, without a copy where they are one.
QImage ImageOf(const Picture& picture);

// An image over memory that `owner` keeps (a buffer shared with the X server
// or the compositor): every copy of the image holds the owner, so the memory
// is handed out without a copy and goes with the last of its holders.
inline QImage ImageOver(std::shared_ptr<const void> owner, const void* bits, int width, int height,
                        qsizetype stride, QImage::Format format) {
  auto* hold = new std::shared_ptr<const void>(std::move(owner));
  return QImage(
      static_cast<const uchar*>(bits), width, height, stride, format,
      [](void* h) { delete static_cast<std::shared_ptr<const void>*>(h); }, hold);
}

// A screen source's answer for a whole screen in `image`; a null image is no
// screen at all.
inline ScreenShot TakenImage(QImage image) {
  if (image.isNull()) return ScreenShot::Unreadable();
  return ScreenShot::Taken(Picture(std::make_shared<ImageBitmap>(std::move(image))));
}

}  // namespace quenfold
