// The subjects that run the program's own capture path in this process: the
// whole tick with the repaint of Picture1, and the cycle's steps one by one.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "app/app.h"
#include "base/jpeg_writer.h"
#include "bench.h"
#include "bench_common.h"
#include "capture/capture_cycle.h"
#include "platform/qt/qt_desktop.h"
#include "wlr_floor_shot.h"

namespace quenfold::bench {

namespace fs = std::filesystem;

// The windows on the platform the program itself would choose: X11 where
// there is an X display, Wayland where there is only a compositor.
void ChoosePlatform() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
  const bool wayland_only =
      qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  qputenv("QT_QPA_PLATFORM", wayland_only ? "wayland" : "xcb");
}

// The subject "program": the program's own capture path, as a tick runs
// it: the screen shot, the clipboard, events, Picture1, the JPEG file in
// images_cam beside the program, then the repaint of Picture1.

int RunProgramSubject(const Options& o, int argc, char** argv) {
  ChoosePlatform();
  QApplication application(argc, argv);
  QtDesktop desktop;
  fs::path last_path;
  double last_bytes = 0;
  std::vector<const std::uint8_t*> buffers;  // where the shots' pixels were
  App app(desktop,
          [&](const Picture& p, const fs::path& path, std::uint8_t q, const NextName& if_taken) {
            const std::uint8_t* data = p.bitmap() ? p.bitmap()->pixels().data : nullptr;
            if (std::find(buffers.begin(), buffers.end(), data) == buffers.end()) {
              buffers.push_back(data);
            }
            const bool ok = WriteJpegFile(p, path, q, if_taken);
            last_path = path;
            struct stat info {};
            last_bytes = ::stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0;
            return ok;
          });
  desktop.CreateMainWindow(app);
  desktop.ShowMainWindow();
  for (int i = 0; i < 50; ++i) {  // let the window be mapped and painted once
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A tick reads its interval from Text1; 0 keeps the timer stopped, so only
  // the loop below runs captures.
  desktop.SetText(ControlId::kText1, "0");
  Samples samples, floor_samples;
  samples.Reserve(static_cast<std::size_t>(o.shots));
  if (o.floor_too) floor_samples.Reserve(static_cast<std::size_t>(o.shots));
  const long rss_before = StatusKb("VmRSS");

  const ProcessCpu server(DisplayServerPid());
  // With --floor-too, floor shots take turns with the program's, on the same
  // screen at the same moment, so that a ratio compares like with like. Its
  // segment and buffers would count in this process's memory: the memory
  // figures come from a run without it.
  std::unique_ptr<Floor> floor;
  if (o.floor_too) {
    floor = MakeFloor();
    if (!floor->ok()) return 1;
  }
  // The floor writes beside the shots; on a first run no tick has made the
  // folder yet when the first floor shot comes.
  std::error_code ignored;
  fs::create_directories(CaptureFolder(desktop), ignored);
  const std::string floor_path = (CaptureFolder(desktop) / "floor.jpg").string();
  long rss_after_warmup = rss_before;
  const auto total = o.warmup + o.shots;
  for (int i = 0; i < total; ++i) {
    if (floor) {
      const std::int64_t wall0 = WallNs(), cpu0 = SelfCpuNs(), x0 = server.Read();
      const long bytes = floor->Shoot(floor_path);
      const std::int64_t wall1 = WallNs(), cpu1 = SelfCpuNs(), x1 = server.Read();
      if (bytes < 0) return 1;
      if (i >= o.warmup) {
        floor_samples.Add(wall1 - wall0, cpu1 - cpu0, x1 - x0, static_cast<double>(bytes));
      }
      ::unlink(floor_path.c_str());
    }
    const std::int64_t wall0 = WallNs(), cpu0 = SelfCpuNs(), x0 = server.Read();
    app.Handle(Event::kTimer, ControlId::kTimer1);
    QCoreApplication::processEvents();  // Picture1 repaints with the new shot
    const std::int64_t wall1 = WallNs(), cpu1 = SelfCpuNs(), x1 = server.Read();
    if (i >= o.warmup) samples.Add(wall1 - wall0, cpu1 - cpu0, x1 - x0, last_bytes);
    if (i + 1 == o.warmup) rss_after_warmup = StatusKb("VmRSS");
    if ((i + 1 - o.warmup) % 2000 == 0 && i + 1 > o.warmup) {
      std::printf("rss_kb_at_%d %ld\n", i + 1 - o.warmup, StatusKb("VmRSS"));
    }
    // Shots in one second share a name and would count up " (2)", " (3)", …
    ::unlink(last_path.c_str());
  }
  samples.Print();
  if (floor) floor_samples.Print("floor_");
  std::printf("rss_before_kb %ld\n", rss_before);
  std::printf("rss_after_warmup_kb %ld\n", rss_after_warmup);
  std::printf("rss_end_kb %ld\n", StatusKb("VmRSS"));
  std::printf("peak_rss_kb %ld\n", StatusKb("VmHWM"));
  std::printf("rss_shmem_kb %ld\n", StatusKb("RssShmem"));
  std::printf("pixel_buffers %zu\n", buffers.size());
  std::fflush(stdout);
  desktop.ProgramEnd(kExitNormal);
}

// The subject "steps": where a shot's time goes, the capture cycle's own steps
// one by one (wall ms, medians). For looking into, not in the table.

int RunStepsSubject(const Options& o, int argc, char** argv) {
  ChoosePlatform();
  QApplication application(argc, argv);
  QtDesktop desktop;
  App app(desktop, &WriteJpegFile);
  desktop.CreateMainWindow(app);
  desktop.ShowMainWindow();
  for (int i = 0; i < 50; ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  desktop.SetText(ControlId::kText1, "0");
  const char* names[] = {"interval", "screen", "clipboard", "pump",  "picture1",
                         "folder",   "name",   "quality",   "write", "repaint"};
  constexpr int kSteps = std::size(names);
  std::vector<double> ms[kSteps];
  const JpegWriter writer = &WriteJpegFile;
  for (int i = 0; i < o.warmup + o.shots; ++i) {
    Shot shot;
    std::int64_t t[kSteps + 1];
    t[0] = WallNs();
    SetIntervalFromField(desktop);
    t[1] = WallNs();
    if (steps::TakeScreen(desktop, shot) != ScreenShot::Outcome::kTaken) return 1;
    t[2] = WallNs();
    desktop.PutOnClipboard(shot.picture);
    t[3] = WallNs();
    desktop.PumpEvents();
    t[4] = WallNs();
    desktop.SetPicture(shot.picture);
    t[5] = WallNs();
    MakeCaptureFolder(desktop);
    t[6] = WallNs();
    steps::Name(desktop, shot);
    t[7] = WallNs();
    steps::Quality(desktop, shot);
    t[8] = WallNs();
    if (!steps::Save(desktop, writer, shot)) return 1;
    t[9] = WallNs();
    QCoreApplication::processEvents();  // Picture1 repaints with the new shot
    t[10] = WallNs();
    fs::remove_all(CaptureFolder(desktop) / "");  // one name per second would count up
    fs::create_directory(CaptureFolder(desktop));
    if (i < o.warmup) continue;
    for (int k = 0; k < kSteps; ++k) ms[k].push_back(static_cast<double>(t[k + 1] - t[k]) / 1e6);
  }
  for (int k = 0; k < kSteps; ++k) std::printf("%s_ms %.3f\n", names[k], Median(ms[k]));
  std::fflush(stdout);
  desktop.ProgramEnd(kExitNormal);
}

}  // namespace quenfold::bench
