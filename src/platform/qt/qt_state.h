// What the Linux layer keeps, in one place, and the picture type it shares
// between the clipboard, Picture1 and the encoder. Internal to platform/qt.
#pragma once

#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "base/picture.h"
#include "base/window_design.h"
#include "platform/qt/qt_screen_source.h"

class QPlainTextEdit;
class QWidget;

namespace quenfold {

class App;
class Form1Widget;
class HelpWidget;
class PictureBox;

inline QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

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
  std::uintptr_t handle() const override { return reinterpret_cast<std::uintptr_t>(this); }
  PixelView pixels() const override {
    return {image_.constBits(), image_.width(), image_.height(), image_.bytesPerLine()};
  }
  const QImage& image() const { return image_; }

 private:
  QImage image_;
};

// The picture's pixels as a QImage, without a copy where they are one.
QImage ImageOf(const Picture& picture);

struct QtDesktopState {
  App* app = nullptr;
  QPointer<Form1Widget> form;
  std::array<QWidget*, kControlIdCount> controls{};  // by design row; null where none
  PictureBox* picture_box = nullptr;
  QTimer* timer = nullptr;  // Timer1, a child of Form1
  // The loaded help window; forgotten as soon as its close box unloads it,
  // while the toolkit deletes it only when the event loop comes round.
  QPointer<HelpWidget> help;
  std::unique_ptr<ScreenSource> screen;
  // The screen the last Print Screen took, until the clipboard is read: a
  // null image when the desktop refused to hand it out.
  std::optional<QImage> taken;
  // What the last Print Screen put on the clipboard, while it lives.
  QPointer<QMimeData> clipboard_data;
  double dpi = 96;

  QWidget* Control(ControlId id) const { return controls[static_cast<std::size_t>(id)]; }
  int Px(int twips) const;
};

}  // namespace quenfold
