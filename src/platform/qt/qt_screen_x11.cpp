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
    // A grab that fails where the server can be read is the screen changing
    // under it (a monitor plugged in or taken away between the size and the
    // pixels): the tick passes, and the next grab asks the size anew. Qt's
    // own grab is no stand-in then: it copies the primary monitor's area as
    // Qt last heard of it, which holds no other monitor and after such a
    // change may lie outside the screen, pixels nobody drew.
    QImage screen;
    if (grab_.Readable()) {
      screen = grab_.Grab();
    } else if (QScreen* primary = QGuiApplication::primaryScreen()) {
      screen = primary->grabWindow(0).toImage();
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
