// The floor of a shot on KWin's route, in a process of its own: the least
// work a program that gets the screen from KWin's ScreenShot2 interface does
// for a whole-screen JPEG. One call with a pipe, the raw picture read from it
// into a kept buffer, TurboJPEG from there into a kept output buffer, one
// plain write of the file. KWin's share (drawing the workspace and writing
// the pipe) is read from its CPU clock around each shot.
//
//   quenfold_kwin_floor <folder> <shots> <warmup>
//
// KWin must let this program in (a .desktop file for it, or a KWin that
// checks no caller). Prints the report lines of bench_common.h.
#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>
#include <vector>

#include "bench_common.h"

using namespace quenfold::bench;

namespace {

// One shot's raw picture into `pixels`; false when KWin gives none.
bool Capture(std::vector<unsigned char>& pixels, int& width, int& height, int& stride) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
      QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureWorkspace"));
  call.setArguments({QVariantMap{{QStringLiteral("native-resolution"), true},
                                 {QStringLiteral("hide-caller-windows"), false}},
                     QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))});
  ::close(fds[1]);
  // KWin replies before it writes the pipe.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
  call = QDBusMessage();
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    std::fprintf(stderr, "no shot: %s\n", qPrintable(reply.errorMessage()));
    ::close(fds[0]);
    return false;
  }
  const QVariantMap info = qdbus_cast<QVariantMap>(reply.arguments().first());
  width = static_cast<int>(info.value(QStringLiteral("width")).toUInt());
  height = static_cast<int>(info.value(QStringLiteral("height")).toUInt());
  stride = static_cast<int>(info.value(QStringLiteral("stride")).toUInt());
  const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  pixels.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fds[0], pixels.data() + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  return done == size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <folder> <shots> <warmup>\n", argv[0]);
    return 2;
  }
  QCoreApplication application(argc, argv);
  const std::string folder = argv[1];
  const int shots = std::atoi(argv[2]);
  const int warmup = std::atoi(argv[3]);
  const char* compositor = std::getenv("QUENFOLD_COMPOSITOR_PID");
  const ProcessCpu kwin(compositor != nullptr ? std::atoi(compositor) : 0);
  std::vector<unsigned char> pixels;
  tjhandle encoder = tjInitCompress();
  unsigned long capacity = 0;
  unsigned char* out = nullptr;
  Samples samples;
  samples.Reserve(static_cast<std::size_t>(shots));
  RunCost run(kwin);
  for (int i = 0; i < warmup + shots; ++i) {
    const std::string path = folder + "/floor-" + std::to_string(i) + ".jpg";
    if (i == warmup) run.Start();
    WaitBeforeShot();
    const std::int64_t wall0 = WallNs(), cpu0 = SelfCpuNs(), kwin0 = kwin.Read();
    int width = 0, height = 0, stride = 0;
    if (!Capture(pixels, width, height, stride)) return 1;
    if (out == nullptr) {
      capacity = tjBufSize(width, height, TJSAMP_420);
      out = tjAlloc(static_cast<int>(capacity));
    }
    unsigned long bytes = capacity;
    // B, G, R, A in memory (KWin 5's ARGB32_Premultiplied): A is padding.
    if (tjCompress2(encoder, pixels.data(), width, stride, height, TJPF_BGRX, &out, &bytes,
                    TJSAMP_420, 80, TJFLAG_NOREALLOC) != 0) {
      return 1;
    }
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0 || ::write(file, out, bytes) != static_cast<ssize_t>(bytes)) return 1;
    ::close(file);
    const std::int64_t wall1 = WallNs(), cpu1 = SelfCpuNs(), kwin1 = kwin.Read();
    if (i >= warmup) {
      samples.Add(wall1 - wall0, cpu1 - cpu0, kwin1 - kwin0, static_cast<double>(bytes));
    }
    ::unlink(path.c_str());
  }
  run.Print(shots);
  samples.Print();
  std::printf("peak_rss_kb %ld\n", StatusKb("VmHWM"));
  tjFree(out);
  tjDestroy(encoder);
  return 0;
}
