// The program's PipeWire streams against a real producer (tools/pipewire_source,
// #336699 at 64x48 in memfd buffers of its own) on a real PipeWire server
// with WirePlumber linking the two (scripts/with-gnome.sh). Whatever a
// producer's buffers say a reader may do, the frame is read: a producer whose
// buffers were not marked readable got a mapping PipeWire 1.5.81 on made
// unreadable, and the first frame's read crashed the program.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt/qt_pipewire_stream.h"

namespace quenfold {
namespace {

// Bounds for a heavily loaded machine, never the time anything should take.
constexpr int kWaitMs = 60000;

// A connection of our own to the session's PipeWire, as a portal hands one
// over; -1 where there is none.
int ConnectToPipeWire() {
  const char* const runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr) return -1;
  const std::string path = std::string(runtime) + "/pipewire-0";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The producer's node id, once it printed it.
std::optional<std::uint32_t> NodeOf(QProcess& source) {
  const QDeadlineTimer deadline(kWaitMs);
  while (!source.canReadLine() && !deadline.hasExpired()) {
    if (!source.waitForReadyRead(1000) && source.state() == QProcess::NotRunning) break;
  }
  if (!source.canReadLine()) return std::nullopt;
  bool ok = false;
  const std::uint32_t node = source.readLine().trimmed().toUInt(&ok);
  if (!ok) return std::nullopt;
  return node;
}

struct FlagCase {
  const char* mode;
  const char* what;
};

class PipeWireStreamTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(PipeWireStreamTest, ReadsTheProducersFrame) {
  SCOPED_TRACE(GetParam().what);
  const char* const tool = std::getenv("QUENFOLD_PIPEWIRE_SOURCE");
  ASSERT_NE(tool, nullptr) << "QUENFOLD_PIPEWIRE_SOURCE names tools/pipewire_source";
  QProcess source;
  source.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  source.start(QString::fromLocal8Bit(tool), {QString::fromLatin1(GetParam().mode)});
  ASSERT_TRUE(source.waitForStarted(kWaitMs));
  const std::optional<std::uint32_t> node = NodeOf(source);
  ASSERT_TRUE(node.has_value()) << "the producer told no node";

  const int fd = ConnectToPipeWire();
  ASSERT_GE(fd, 0) << "no PipeWire in $XDG_RUNTIME_DIR";
  std::optional<PipeWireStreams::End> ended;
  PipeWireStreams::Events events;
  events.ended = [&ended](PipeWireStreams::End why) { ended = why; };
  std::unique_ptr<PipeWireStreams> streams = PipeWireStreams::Connect(fd, {*node}, events);
  close(fd);
  ASSERT_NE(streams, nullptr);

  const QDeadlineTimer deadline(kWaitMs);
  while (!streams->Fresh() && !ended && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  }
  ASSERT_FALSE(ended.has_value()) << "the stream ended";
  ASSERT_TRUE(streams->Fresh()) << "no frame came";
  const std::vector<StreamFrame> frames = streams->Frames();
  ASSERT_EQ(frames.size(), 1u);
  const QImage& image = frames[0].image;
  ASSERT_EQ(image.size(), QSize(64, 48));
  int wrong = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if ((image.pixel(x, y) & 0xffffff) != 0x336699) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "pixels not the producer's #336699";

  streams.reset();
  source.kill();
  source.waitForFinished(kWaitMs);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, PipeWireStreamTest,
    ::testing::Values(FlagCase{"readable", "mappable and readable"},
                      // The portal backend's release whose frames crashed the program.
                      FlagCase{"unreadable", "mappable, not readable"},
                      FlagCase{"unflagged", "no flags at all"}),
    [](const ::testing::TestParamInfo<FlagCase>& param) { return std::string(param.param.mode); });

}  // namespace
}  // namespace quenfold
