// The compositor's part of the portal route's floor: what one frame of the
// whole screen costs the compositor when a shot asks for it. The program's own
// ScreenCast source, in a process with no window and no clipboard, on a
// screen nothing else changes, takes a shot every `spacing` seconds: the
// streams rest between shots, and each shot resumes them for one frame. The
// compositor's CPU is read from outside (bench/hour_bench.py) between the
// lines "shared" and "done" this prints; the shots are thrown away.
//
//   quenfold_portal_frame_floor <shots> <spacing seconds>
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/qt_screen_source.h"

using namespace quenfold;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <shots> <spacing seconds>\n", argv[0]);
    return 2;
  }
  const int shots = std::atoi(argv[1]);
  const int spacing_ms = static_cast<int>(std::atof(argv[2]) * 1000);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  int toolkit_argc = 1;
  QApplication application(toolkit_argc, argv);
  const std::unique_ptr<ScreenSource> source = MakeScreenCastSource();
  if (!source) return 1;
  std::puts("asking");
  std::fflush(stdout);
  // The first shot waits for the answer to the desktop's question.
  if (source->Take().outcome != ScreenShot::Outcome::kTaken) return 1;
  std::puts("shared");
  std::fflush(stdout);
  int taken = 0, failed = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (source->Take().outcome == ScreenShot::Outcome::kTaken)
      ++taken;
    else
      ++failed;
    if (taken + failed == shots) application.quit();
  });
  tick.start(spacing_ms);
  application.exec();
  std::printf("done\nshots %d\nfailed %d\n", taken, failed);
  return failed == 0 ? 0 : 1;
}
