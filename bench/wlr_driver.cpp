// The shot benchmark on a wlroots compositor (the wlr-screencopy route): run
// inside scripts/with-sway.sh, it puts the photo-like screen on the output as
// its background with the program's main window on top, and times per shot,
// round after round: the program's capture path (quenfold_bench --subject
// program, native Wayland windows) with floor shots in turn; the floor as a
// process of its own (quenfold_floor); grim, a process per shot (PNG); and
// the real program at its fastest interval, measured from outside. CPU is the
// subject's plus the compositor's share, read from the compositor's process
// (QUENFOLD_COMPOSITOR_PID) around each shot.
//
//   quenfold_wlr_bench [--rounds R] [--shots N] [--warmup W] [--running-seconds S]
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <thread>

#include "bench_common.h"

namespace quenfold::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kIdleSeconds = 10;  // each idle figure's stretch

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Until sway shows a window of the process.
bool WaitForWindow(pid_t pid) {
  const std::string command =
      "swaymsg -t get_tree -r | grep -q '\"pid\": " + std::to_string(pid) + ",'";
  for (int i = 0; i < 200; ++i) {
    if (Run(command)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// `interval` typed into Text1 of the program's window and Start pressed from
// the keyboard, as a user does: Text1 after the picture, Start after Text1.
bool StartCapturing(pid_t pid, const std::string& interval) {
  return Run("swaymsg '[pid=" + std::to_string(pid) + "]' focus >/dev/null") &&
         Run("wtype -k Tab -M ctrl a -m ctrl " + interval + " -k Tab -k space");
}

// One grim process per shot, as people run it: PNG, its only format here.
Report RunGrim(const fs::path& folder, int shots, int warmup) {
  const auto grim = FindInPath("grim");
  if (!grim) return {};
  const auto runs = RunPerShot({*grim}, (folder / "grim.png").string(), shots, warmup);
  if (!runs) return {};
  Report r = runs->samples.Medians();
  r["peak_rss_kb"] = static_cast<double>(runs->peak_rss_kb);
  return r;
}

// The real program at 1 ms, started as a user starts it: 0.001 typed into
// Text1 and Start pressed from the keyboard; then its CPU, the compositor's
// and the shots it saves over `seconds`, counted and removed as they land.
Report MeasureRunning(const std::string& program, const fs::path& folder, int seconds) {
  Report r;
  const fs::path home = folder / "running";
  fs::create_directories(home);
  const fs::path copy = home / "Quenfold";
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  const fs::path captures = home / "images_cam";
  const pid_t pid = Spawn({copy.string()});
  if (pid <= 0 || !WaitForWindow(pid)) {
    Stop(pid);
    return r;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (StartCapturing(pid, "0.001")) r = MeasureCapturing(pid, captures, seconds);
  Stop(pid);
  fs::remove_all(home);
  return r;
}

// What the real program costs while it waits: stopped, then between two ticks.
IdleReport MeasureIdleProgram(const std::string& program, int seconds) {
  IdleReport r;
  const pid_t pid = Spawn({program});
  if (pid > 0 && WaitForWindow(pid)) {
    r = MeasureIdle(pid, seconds, [&] { return StartCapturing(pid, "60"); });
  }
  Stop(pid);
  return r;
}

int RunDriver(int rounds, int shots, int warmup, int running_seconds) {
  if (DisplayServerPid() <= 0) {
    std::fprintf(stderr, "no compositor: run inside scripts/with-sway.sh\n");
    return 1;
  }
  int w = 1920, h = 1080;
  if (const char* screen = std::getenv("QUENFOLD_SCREEN")) std::sscanf(screen, "%dx%d", &w, &h);
  if (shots == 0) shots = ShotsFor(w, h);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string program = (self.parent_path().parent_path() / "Quenfold").string();
  const std::string floor = (self.parent_path() / "quenfold_floor").string();
  const std::string bench = (self.parent_path() / "quenfold_bench").string();
  const fs::path folder =
      fs::temp_directory_path() / ("quenfold-wlr-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // sway's background is drawn by swaybg, which runs as the compositor's
  // user: the photo must be readable by it.
  fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

  const std::vector<std::uint32_t> pixels = PhotoPixels(w, h);
  const QImage photo(reinterpret_cast<const uchar*>(pixels.data()), w, h, QImage::Format_RGB32);
  const std::string photo_path = (folder / "photo.png").string();
  if (!photo.save(QString::fromStdString(photo_path)) ||
      !Run("swaymsg output '*' bg " + photo_path + " stretch >/dev/null")) {
    std::fprintf(stderr, "the photo could not be put on the output\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::fprintf(stderr, "%dx%d on sway: %d rounds of %d shots (compositor pid %d)\n", w, h, rounds,
               shots, static_cast<int>(DisplayServerPid()));
  const pid_t shown = Spawn({program});
  WaitForWindow(shown);

  ShotRounds measured;
  const std::string n = std::to_string(shots), wu = std::to_string(warmup);
  for (int round = 0; round < rounds; ++round) {
    if (auto r = RunSubject({floor, folder.string(), n, wu})) measured.floors.push_back(*r);
    if (auto r = RunSubject(
            {bench, "--subject", "program", "--shots", n, "--warmup", wu, "--floor-too", "1"})) {
      measured.programs.push_back(*r);
    }
    if (Report r = RunGrim(folder, std::max(10, shots / 6), 2); !r.empty()) {
      measured.others.push_back(r);
    }
    if (running_seconds > 0) {
      if (Report r = MeasureRunning(program, folder, running_seconds); !r.empty()) {
        measured.runnings.push_back(r);
      }
    }
  }
  Stop(shown);
  // The compositor's own cost with nothing on screen changing, for the idle figures.
  const auto [compositor_alone, unused] = IdleCost(DisplayServerPid(), 5);
  (void)unused;
  const std::optional<Report> memory =
      RunSubject({bench, "--subject", "program", "--shots", n, "--warmup", "20"});
  fs::remove_all(folder);
  if (measured.floors.empty() || measured.programs.empty()) {
    std::fprintf(stderr, "the floor or the capture path did not run\n");
    return 1;
  }

  std::printf(
      "\n#### %d×%d on sway (wlr-screencopy), per shot (medians over %zu rounds of %d shots)\n\n",
      w, h, measured.programs.size(), shots);
  PrintShotTable("compositor", measured, memory ? memory->at("peak_rss_kb") : NAN, "grim (PNG)");
  std::printf("\n");
  PrintIdle("compositor", kIdleSeconds, MeasureIdleProgram(program, kIdleSeconds));
  std::printf("- The compositor alone, nothing on screen changing: %.3f ms CPU per second\n",
              compositor_alone);
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace quenfold::bench

int main(int argc, char** argv) {
  int rounds = 3, shots = 0, warmup = 5, running_seconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (key == "--rounds")
      rounds = value;
    else if (key == "--shots")
      shots = value;
    else if (key == "--warmup")
      warmup = value;
    else if (key == "--running-seconds")
      running_seconds = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  return quenfold::bench::RunDriver(rounds, shots, warmup, running_seconds);
}
