// The screen through KWin's own screenshot interface (org.kde.KWin.ScreenShot2)
// on KDE Plasma's Wayland session, for a program that KWin lets use it.
// Supports every monitor in one picture (KWin composes the workspace, each
// monitor at the largest scale), in the 32-bit formats KWin hands out
// (B,G,R,A from Plasma 5, R,G,B,X from later KWin) and any other QImage format
// through one conversion.
//
// KWin asks the user nothing: it answers a program that an installed
// .desktop file authorizes (X-KDE-DBUS-Restricted-Interfaces naming the
// interface, Exec= the program's path) and refuses any other. The program
// never writes such a file itself: whether KWin answers is asked once, at
// start-up, with a one-pixel shot of a point a monitor shows, and a refused
// program takes another route.
// Each shot is a raw picture that KWin writes into a pipe we hand over: no
// file, no encoding on either side. KWin replies with the picture's size,
// stride and format before it writes, and the pipe is read while the call is
// pending, as a picture is larger than a pipe holds.
#include <fcntl.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/take_turns.h"
#include "platform/qt/qt_screen_source.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace quenfold {

namespace {

const QString kService = QStringLiteral("org.kde.KWin.ScreenShot2");
const QString kPath = QStringLiteral("/org/kde/KWin/ScreenShot2");
const QString kInterface = QStringLiteral("org.kde.KWin.ScreenShot2");
const QString kNotAuthorizedError = QStringLiteral("org.kde.KWin.ScreenShot2.Error.NoAuthorized");
// A shot comes in 0.1-0.3 s on a loaded machine with software rendering;
// KWin answers nothing while the screen is locked, and such a tick passes.
constexpr int kShotTimeoutMs = 5000;

// The picture's pixels, in a buffer that a shot is handed out in and that
// takes turns with the last one (base/take_turns.h).
struct Frame {
  QImage image;
  explicit operator bool() const { return !image.isNull(); }
};
bool IsFree(const Frame& frame) { return frame.image.isDetached(); }

struct Answer {
  enum class Kind { kTaken, kNotAuthorized, kFailed };
  Kind kind = Kind::kFailed;
  QImage image;  // with kTaken
};

// Where the bytes read from the pipe go: a kept buffer once the reply has
// said how large the picture is, a plain one for anything before that.
class PipeReader {
 public:
  explicit PipeReader(int fd) : fd_(fd) {}
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() { ::close(fd_); }

  int fd() const { return fd_; }

  // Points the reader at `size` bytes from `target`, the bytes read so far
  // first; false when more came than the picture holds.
  bool Aim(uchar* target, std::size_t size) {
    if (static_cast<std::size_t>(early_.size()) > size) return false;
    std::memcpy(target, early_.constData(), static_cast<std::size_t>(early_.size()));
    target_ = target;
    size_ = size;
    done_ = static_cast<std::size_t>(early_.size());
    early_.clear();
    return true;
  }
  bool Complete() const { return target_ != nullptr && done_ == size_; }
  bool Ended() const { return ended_; }

  // Reads what the pipe holds now.
  void Drain() {
    for (;;) {
      ssize_t n;
      if (target_ != nullptr) {
        if (done_ == size_) return;
        n = ::read(fd_, target_ + done_, size_ - done_);
      } else {
        char chunk[65536];
        n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) early_.append(chunk, n);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) ended_ = true;  // every copy of the write end closed
      if (n <= 0) return;
      if (target_ != nullptr) done_ += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  QByteArray early_;
  uchar* target_ = nullptr;
  std::size_t size_ = 0;
  std::size_t done_ = 0;
  bool ended_ = false;
};

bool Is32Bit(QImage::Format format) {
  switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
      return true;
    default:
      return false;
  }
}

// B,G,R,X in place, from the formats whose bytes come in another order.
void ToRgb32(QImage& image, QImage::Format format) {
  if (format == QImage::Format_RGBX8888 || format == QImage::Format_RGBA8888 ||
      format == QImage::Format_RGBA8888_Premultiplied) {
    for (int y = 0; y < image.height(); ++y) {
      uchar* p = image.scanLine(y);
      for (int x = 0; x < image.width(); ++x, p += 4) std::swap(p[0], p[2]);
    }
  }
  // The screen is opaque: A, premultiplied or not, is the padding of RGB32.
}

class KWinShooter {
 public:
  // Calls `method` with `arguments`, the options and a pipe, and reads the
  // picture KWin writes into it.
  Answer Shoot(const QString& method, QList<QVariant> arguments) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return {};
    PipeReader reader(fds[0]);
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusPendingCall pending = QDBusPendingCall::fromError(QDBusError());
    {
      QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
      // The pointer is left out, as the Print Screen key leaves it out; the
      // program's own windows stay in (a newer KWin hides the caller's).
      arguments.append(QVariantMap{{QStringLiteral("native-resolution"), true},
                                   {QStringLiteral("include-cursor"), false},
                                   {QStringLiteral("hide-caller-windows"), false}});
      arguments.append(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1])));
      ::close(fds[1]);
      call.setArguments(arguments);
      pending = bus.asyncCall(call, kShotTimeoutMs);
    }
    QDBusPendingCallWatcher watcher(pending);

    QEventLoop loop;
    QSocketNotifier readable(reader.fd(), QSocketNotifier::Read);
    QTimer bound;
    bound.setSingleShot(true);
    Answer answer;
    Frame* frame = nullptr;
    QImage::Format format = QImage::Format_Invalid;
    QSize shape;
    uint stride = 0;
    QByteArray odd;  // the pixels of a picture in another layout
    bool replied = false, failed = false;

    QObject::connect(&readable, &QSocketNotifier::activated, &loop, [&] {
      reader.Drain();
      if (reader.Complete() || reader.Ended()) {
        readable.setEnabled(false);
        loop.quit();
      }
    });
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, [&] {
      replied = true;
      const QDBusPendingReply<QVariantMap> reply = watcher;
      if (reply.isError()) {
        if (reply.error().name() == kNotAuthorizedError) answer.kind = Answer::Kind::kNotAuthorized;
        failed = true;
        loop.quit();
        return;
      }
      const QVariantMap info = reply.value();
      const uint width = info.value(QStringLiteral("width")).toUInt();
      const uint height = info.value(QStringLiteral("height")).toUInt();
      const uint code = info.value(QStringLiteral("format")).toUInt();
      stride = info.value(QStringLiteral("stride")).toUInt();
      format = code > QImage::Format_Invalid && code < QImage::NImageFormats
                   ? static_cast<QImage::Format>(code)
                   : QImage::Format_Invalid;
      const int depth =
          format == QImage::Format_Invalid ? 0 : QImage::toPixelFormat(format).bitsPerPixel();
      if (depth == 0 || width == 0 || height == 0 || width > 32768 || height > 32768 ||
          stride < (static_cast<qulonglong>(width) * depth + 7) / 8 || stride > INT_MAX) {
        failed = true;
        loop.quit();
        return;
      }
      shape = QSize(static_cast<int>(width), static_cast<int>(height));
      const auto size = static_cast<std::size_t>(stride) * height;
      uchar* target = nullptr;
      if (Is32Bit(format) && stride == width * 4) {
        frame = frames_.Next([&](const Frame& f) { return f.image.size() == shape; },
                             [&] { return Frame{QImage(shape, QImage::Format_RGB32)}; });
        if (frame != nullptr) target = frame->image.bits();
      } else {
        odd.resize(static_cast<qsizetype>(size));
        target = reinterpret_cast<uchar*>(odd.data());
      }
      if (target == nullptr || !reader.Aim(target, size)) {
        failed = true;
        loop.quit();
        return;
      }
      reader.Drain();
      if (reader.Complete() || reader.Ended()) loop.quit();
    });
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(kShotTimeoutMs);
    loop.exec();

    if (failed || !replied || !reader.Complete()) {
      if (answer.kind != Answer::Kind::kNotAuthorized) answer.kind = Answer::Kind::kFailed;
      return answer;
    }
    answer.kind = Answer::Kind::kTaken;
    if (frame != nullptr) {
      ToRgb32(frame->image, format);
      answer.image = frame->image;
    } else {
      answer.image = QImage(reinterpret_cast<const uchar*>(odd.constData()), shape.width(),
                            shape.height(), static_cast<qsizetype>(stride), format)
                         .convertToFormat(QImage::Format_RGB32);
    }
    return answer;
  }

 private:
  TakeTurns<Frame> frames_;
};

class KWinScreenSource final : public ScreenSource {
 public:
  ScreenShot Take() override {
    Answer answer = shooter_.Shoot(QStringLiteral("CaptureWorkspace"), {});
    switch (answer.kind) {
      case Answer::Kind::kTaken:
        return TakenImage(std::move(answer.image));
      case Answer::Kind::kNotAuthorized:
        // The authorization was taken back since start-up.
        return ScreenShot::Refused();
      case Answer::Kind::kFailed:
        break;
    }
    // The service gone (KWin restarting, its screenshot part unloaded), the
    // screen locked: the next tick asks again.
    return ScreenShot::Unreadable();
  }

  KWinShooter shooter_;
};

// --- Where the monitors lie in KWin's workspace, as KWin itself tells its
// Wayland clients (xdg-output). Qt's screens are no substitute where the
// program's windows are on Xwayland: Xwayland's outputs may lie at the
// workspace's places multiplied by a scale.

struct LaidOutput {
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  QPoint position;
  QSize size;
};

struct Layout {
  zxdg_output_manager_v1* manager = nullptr;
  std::vector<std::unique_ptr<LaidOutput>> outputs;
};

void OnGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                std::int32_t, const char*, const char*, std::int32_t) {}
void OnMode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
// Bound at version 1: geometry and mode are all it says.
constexpr wl_output_listener kOutputListener = {OnGeometry, OnMode,  nullptr,
                                                nullptr,    nullptr, nullptr};

void OnLogicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  static_cast<LaidOutput*>(data)->position = QPoint(x, y);
}
void OnLogicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  static_cast<LaidOutput*>(data)->size = QSize(width, height);
}
void OnXdgDone(void*, zxdg_output_v1*) {}
void OnXdgName(void*, zxdg_output_v1*, const char*) {}
void OnXdgDescription(void*, zxdg_output_v1*, const char*) {}
constexpr zxdg_output_v1_listener kXdgOutputListener = {
    OnLogicalPosition, OnLogicalSize, OnXdgDone, OnXdgName, OnXdgDescription,
};

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
  auto& layout = *static_cast<Layout*>(data);
  const std::string_view kind(interface);
  if (kind == wl_output_interface.name) {
    auto o = std::make_unique<LaidOutput>();
    o->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
    wl_output_add_listener(o->output, &kOutputListener, o.get());
    layout.outputs.push_back(std::move(o));
  } else if (kind == zxdg_output_manager_v1_interface.name && layout.manager == nullptr) {
    layout.manager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
        registry, name, &zxdg_output_manager_v1_interface, std::min<std::uint32_t>(version, 3)));
  }
}
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

// Each monitor's place in the workspace; none where the compositor says
// nothing of the kind.
std::vector<QRect> MonitorPlaces() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return {};
  Layout layout;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &layout);
  std::vector<QRect> places;
  if (wl_display_roundtrip(display) >= 0 && layout.manager != nullptr) {
    for (auto& o : layout.outputs) {
      o->xdg = zxdg_output_manager_v1_get_xdg_output(layout.manager, o->output);
      zxdg_output_v1_add_listener(o->xdg, &kXdgOutputListener, o.get());
    }
    if (wl_display_roundtrip(display) >= 0) {
      for (const auto& o : layout.outputs) {
        if (!o->size.isEmpty()) places.emplace_back(o->position, o->size);
      }
    }
  }
  for (auto& o : layout.outputs) {
    if (o->xdg != nullptr) zxdg_output_v1_destroy(o->xdg);
    wl_output_destroy(o->output);
  }
  if (layout.manager != nullptr) zxdg_output_manager_v1_destroy(layout.manager);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return places;
}

// A point of the workspace that a monitor shows. KWin 5.27 answers an area
// shot once it has painted every monitor the area meets: an area that meets
// none (no monitor at 0,0 where the layout starts elsewhere or monitors of
// different heights leave a gap there) is never answered, and an authorized
// program would take the portal after the call's time ran out.
QPoint ShownPoint() {
  std::vector<QRect> places = MonitorPlaces();
  if (places.empty()) {
    // Without xdg-output, Qt's screens: right at least where they are KWin's own.
    for (const QScreen* screen : QGuiApplication::screens()) places.push_back(screen->geometry());
  }
  return places.empty() ? QPoint(0, 0) : places.front().topLeft();
}

// KWin takes screenshots only while it composites with OpenGL. Up to Plasma
// 6.3 it offers the service only then; later ones offer it in software
// compositing too, and answer every capture "cancelled". What it composites
// with, as it says itself; a KWin that does not say is taken at its offer.
bool KWinComposesWithOpenGL(const QDBusConnection& bus) {
  QDBusMessage get = QDBusMessage::createMethodCall(
      QStringLiteral("org.kde.KWin"), QStringLiteral("/Compositor"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QStringLiteral("org.kde.kwin.Compositing") << QStringLiteral("compositingType");
  const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return true;
  const QString type = reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
  return type.isEmpty() || type == QLatin1String("gl1") || type == QLatin1String("gl2") ||
         type == QLatin1String("gles");
}

}  // namespace

bool KWinOffersScreenShots() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  return bus.isConnected() && bus.interface()->isServiceRegistered(kService).value() &&
         KWinComposesWithOpenGL(bus);
}

std::unique_ptr<ScreenSource> MakeKWinScreenSource() {
  if (!KWinOffersScreenShots()) return nullptr;
  auto source = std::make_unique<KWinScreenSource>();
  // One pixel: whether KWin answers this program at all.
  const QPoint point = ShownPoint();
  const Answer probe =
      source->shooter_.Shoot(QStringLiteral("CaptureArea"), {point.x(), point.y(), 1u, 1u});
  if (probe.kind != Answer::Kind::kTaken) return nullptr;
  return source;
}

}  // namespace quenfold
