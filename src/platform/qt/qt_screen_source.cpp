// The choice of screen source, once, from the session the program runs in.
// On Wayland an X11 grab of the root window is black, X windows included, so
// a Wayland session only ever gets one of the compositor's own channels: the
// one that asks the user least, and among those the cheapest.
#include "platform/qt/qt_screen_source.h"

#include <QByteArray>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtGlobal>
#include <cstdio>

#include "platform/qt/qt_portal_request.h"

namespace quenfold {

namespace {

bool WaylandSession() {
  const QByteArray type = qgetenv("XDG_SESSION_TYPE");
  if (type == "x11") return false;
  return type == "wayland" || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool KdeSession() {
  const QList<QByteArray> desktops = qgetenv("XDG_CURRENT_DESKTOP").split(':');
  return desktops.contains("KDE");
}

// KDE's portal saves each shot in the user's Pictures folder and fails every
// shot where there is none; the program makes no folder of the user's.
bool PicturesFolderExists() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  return !folder.isEmpty() && QFileInfo(folder).isDir();
}

// KDE's portal asks before a screenshot from Plasma 6.4 on, whose backend
// announces its Screenshot interface's version 2; before that it asks nothing,
// and its "cancelled" is only ever its own failure (a shot it could not save,
// or could not read whole from KWin on a loaded machine).
PortalNo KdeScreenshotPortalNo() {
  const QVariant version = PortalProperty(
      QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.impl.portal.Screenshot"),
      QStringLiteral("version"), QStringLiteral("org.freedesktop.impl.portal.desktop.kde"));
  return version.isValid() && version.toUInt() >= 2 ? PortalNo::kCancelOnly : PortalNo::kNever;
}

// A Wayland desktop that hands the screen out through no channel we know: the
// program has no picture to take, as when the user refuses.
class NoScreenSource final : public ScreenSource {
 public:
  ScreenShot Take() override { return ScreenShot::Refused(); }
};

// On KDE Plasma: KWin's own interface where KWin lets this program use it
// (no question, a raw picture); else the Screenshot portal (no question up to
// Plasma 6.3, one the first time ever from 6.4 on, a PNG file a shot); else
// the ScreenCast portal (the screen chooser at every start). A KWin that
// composites without OpenGL takes no screenshot, and casts no screen either:
// no route would ever give a picture, and no question is put up for one.
std::unique_ptr<ScreenSource> ChooseKdeSource() {
  if (!KWinOffersScreenShots()) {
    std::fputs(
        "Quenfold: KWin composites without OpenGL, or offers no screenshot: "
        "no way to the screen on this desktop\n",
        stderr);
    return std::make_unique<NoScreenSource>();
  }
  if (auto source = MakeKWinScreenSource()) return source;
  // A person who has the portal ask before every screenshot gets the screen
  // chooser instead: one question for the run, not one at every tick.
  const PortalNo no = KdeScreenshotPortalNo();
  if (PicturesFolderExists() && (no == PortalNo::kNever || !ScreenshotsAskEveryTime())) {
    if (auto source = MakeScreenshotPortalSource(no)) return source;
  }
  return MakeScreenCastSource();
}

}  // namespace

std::unique_ptr<ScreenSource> ChooseScreenSource() {
  if (!WaylandSession()) return MakeX11ScreenSource();
  if (KdeSession()) {
    if (auto source = ChooseKdeSource()) return source;
  }
  if (auto source = MakeWlrScreenSource()) return source;
  if (auto source = MakeScreenCastSource()) return source;
  if (auto source = MakeScreenshotPortalSource()) return source;
  return std::make_unique<NoScreenSource>();
}

}  // namespace quenfold
