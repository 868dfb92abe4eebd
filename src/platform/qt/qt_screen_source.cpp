// The choice of screen source, once, from the session the program runs in.
// On Wayland an X11 grab of the root window is black, X windows included, so
// a Wayland session only ever gets one of the compositor's own channels.
#include "platform/qt/qt_screen_source.h"

#include <QByteArray>
#include <QtGlobal>

namespace quenfold {

namespace {

bool WaylandSession() {
  const QByteArray type = qgetenv("XDG_SESSION_TYPE");
  if (type == "x11") return false;
  return type == "wayland" || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// A Wayland desktop that hands the screen out through no channel we know: the
// program has no picture to take, as when the user refuses.
class NoScreenSource final : public ScreenSource {
 public:
  ScreenShot Take() override { return ScreenShot::Refused(); }
};

}  // namespace

std::unique_ptr<ScreenSource> ChooseScreenSource() {
  if (!WaylandSession()) return MakeX11ScreenSource();
  if (auto source = MakeWlrScreenSource()) return source;
  if (auto source = MakeScreenCastSource()) return source;
  if (auto source = MakeScreenshotPortalSource()) return source;
  return std::make_unique<NoScreenSource>();
}

}  // namespace quenfold
