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
// start-up, with a one-pixel shot, and a refused program takes another route.
// Each shot is a raw picture that KWin writes into a pipe we hand over: no
// file, no encoding on either side. KWin replies with the picture's size,
// stride and format before it writes, and the pipe is read while the call is
// pending, as a picture is larger than a pipe holds.
#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QImage>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariantMap>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/take_turns.h"
#include "platform/qt/qt_screen_source.h"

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

}  // namespace

bool KWinOffersScreenShots() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  return bus.isConnected() && bus.interface()->isServiceRegistered(kService).value();
}

std::unique_ptr<ScreenSource> MakeKWinScreenSource() {
  if (!KWinOffersScreenShots()) return nullptr;
  auto source = std::make_unique<KWinScreenSource>();
  // One pixel: whether KWin answers this program at all.
  const Answer probe = source->shooter_.Shoot(QStringLiteral("CaptureArea"), {0, 0, 1u, 1u});
  if (probe.kind != Answer::Kind::kTaken) return nullptr;
  return source;
}

}  // namespace quenfold
