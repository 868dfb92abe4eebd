// The screen through the Screenshot portal: for a Wayland desktop that offers
// neither wlr-screencopy nor a ScreenCast portal. Supports whatever picture
// file the portal writes (PNG as a rule) on the local file system.
//
// Every shot is one non-interactive request; the desktop may ask the user the
// first time. The portal writes a file and names it: the program reads it and
// removes it at once, so nothing piles up in the user's folders, and removes
// no other file.
#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QImage>
#include <cerrno>

#include "platform/qt/qt_portal_identity.h"
#include "platform/qt/qt_portal_permission.h"
#include "platform/qt/qt_portal_request.h"
#include "platform/qt/qt_screen_source.h"

namespace quenfold {

namespace {

const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");

// The local path a file:// URI names, byte for byte: the URI carries a path
// that is not UTF-8 percent-encoded, and decoding it to bytes loses nothing.
// Empty for any other URI.
QByteArray LocalPath(const QString& uri) {
  QByteArray bytes = uri.toUtf8();
  if (!bytes.startsWith("file://")) return {};
  bytes.remove(0, 7);
  if (bytes.startsWith("localhost/")) bytes.remove(0, 9);
  if (!bytes.startsWith('/')) return {};  // another host's file
  const qsizetype query = bytes.indexOf('?');
  if (query >= 0) bytes.truncate(query);
  const qsizetype fragment = bytes.indexOf('#');
  if (fragment >= 0) bytes.truncate(fragment);
  QByteArray path = QByteArray::fromPercentEncoding(bytes);
  if (path.contains('\0')) return {};
  return path;
}

QByteArray ReadWhole(const QByteArray& path) {
  QByteArray data;
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, n);
  }
  ::close(fd);
  return data;
}

// Whether the portal keeps a Deny of this program's screenshots. The portal
// (1.15 and later, for a desktop whose backend announces Screenshot version 2)
// asks "Allow applications to take screenshots?" itself, keeps the answer in
// its permission store, and from then on answers every request of a program
// it holds a "no" for with response 2 at once, as it answers a backend's
// failure.
bool ScreenshotsStored(const QString& answer) {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  return PermissionStoreHolds(bus, QStringLiteral("screenshot"), QStringLiteral("screenshot"),
                              PortalAppId(bus), answer);
}

bool ScreenshotsDenied() { return ScreenshotsStored(QStringLiteral("no")); }

}  // namespace

bool ScreenshotsAskEveryTime() { return ScreenshotsStored(QStringLiteral("ask")); }

namespace {

// Whether an answer is a person's no, as the desktop answers. A request that
// puts no question can be cancelled by a person only before the first shot:
// after that even a Cancel is the desktop failing (KDE's portal answers so
// when it cannot save a shot, its Pictures folder gone), and the next tick
// asks again. A Deny the portal keeps is the person's whenever it comes: one
// given in the desktop's settings after a yes fails every tick for ever.
bool IsPersonsNo(const PortalAnswer& answer, PortalNo no, bool granted_before) {
  switch (no) {
    case PortalNo::kCancelOrEnd:
      return !granted_before && IsRefusal(answer, false);
    case PortalNo::kCancelOnly:
      // Its "ended" is most often its own failure, which the next tick may
      // not meet: the store says which.
      return (answer.kind == PortalAnswer::Kind::kCancelled && !granted_before) ||
             (answer.kind == PortalAnswer::Kind::kEnded && ScreenshotsDenied());
    case PortalNo::kNever:
      return false;  // the desktop never asks: no answer is anybody's no
  }
  return false;
}

class ScreenshotPortalSource final : public ScreenSource {
 public:
  explicit ScreenshotPortalSource(PortalNo no) : state_{no} {}

  ScreenShot Take() override {
    // The person asked to be asked before every screenshot: a run that shot
    // every few seconds would put the question up at every tick. It ends as
    // refused, having asked nothing.
    if (state_.no != PortalNo::kNever && ScreenshotsAskEveryTime()) return ScreenShot::Refused();
    const PortalAnswer answer =
        CallPortal(QDBusConnection::sessionBus(), kScreenshot, QStringLiteral("Screenshot"),
                   {QString()}, {{QStringLiteral("interactive"), false}});
    if (IsPersonsNo(answer, state_.no, state_.granted_before)) return ScreenShot::Refused();
    if (answer.kind != PortalAnswer::Kind::kGranted) return ScreenShot::Unreadable();
    const QByteArray path = LocalPath(answer.results.value(QStringLiteral("uri")).toString());
    if (path.isEmpty()) return ScreenShot::Unreadable();
    const QByteArray data = ReadWhole(path);
    ::unlink(path.constData());
    QImage screen;
    if (!screen.loadFromData(data)) return ScreenShot::Unreadable();
    if (screen.format() != QImage::Format_RGB32 && screen.format() != QImage::Format_ARGB32) {
      screen = screen.convertToFormat(QImage::Format_RGB32);
    }
    state_.granted_before = true;
    return TakenImage(std::move(screen));
  }

 private:
  struct State {
    PortalNo no;                  // which answers can be a person's no
    bool granted_before = false;  // a shot has come through in this run
  };
  State state_;
};

}  // namespace

std::unique_ptr<ScreenSource> MakeScreenshotPortalSource(PortalNo no) {
  const QVariant version =
      PortalProperty(QDBusConnection::sessionBus(), kScreenshot, QStringLiteral("version"));
  if (!version.isValid()) return nullptr;
  return std::make_unique<ScreenshotPortalSource>(no);
}

}  // namespace quenfold
