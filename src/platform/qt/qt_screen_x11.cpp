// The screen on an X11 session: the root window (every monitor) through
// MIT-SHM, with Qt's own grab where the X connection cannot be used.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "platform/qt/qt_screen_grab.h"
#include "platform/qt/qt_screen_source.h"

namespace quenfold {

namespace {

class X11ScreenSource final : public ScreenSource {
 public:
  explicit X11ScreenSource(xcb_connection_t* connection) : grab_(connection) {}

  ScreenShot Take() override {
    QImage screen = grab_.Grab();
    if (screen.isNull()) {
      if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screen = primary->grabWindow(0).toImage();
      }
    }
    return TakenImage(std::move(screen));  // a null image: no screen
  }

 private:
  ScreenGrab grab_;
};

}  // namespace

std::unique_ptr<ScreenSource> MakeX11ScreenSource() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return std::make_unique<X11ScreenSource>(x11 ? x11->connection() : nullptr);
}

}  // namespace quenfold
