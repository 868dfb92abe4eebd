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
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <thread>

#include "bench_common.h"

namespace quenfold::bench {
namespace {

namespace fs = std::filesystem;

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

pid_t Spawn(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& s : command) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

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

// One grim process per shot, as people run it: PNG, its only format here.
Report RunGrim(const fs::path& folder, int shots, int warmup) {
  Report r;
  const auto grim = FindInPath("grim");
  if (!grim) return r;
  const ProcessCpu compositor(XServerPid());
  Samples samples;
  long peak_kb = 0;
  for (int i = 0; i < warmup + shots; ++i) {
    const std::string path = (folder / ("grim-" + std::to_string(i) + ".png")).string();
    char* args[] = {const_cast<char*>(grim->c_str()), const_cast<char*>(path.c_str()), nullptr};
    const std::int64_t wall0 = WallNs(), x0 = compositor.Read();
    pid_t pid = 0;
    if (posix_spawn(&pid, grim->c_str(), nullptr, nullptr, args, environ) != 0) return {};
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return {};
    }
    const std::int64_t wall1 = WallNs(), x1 = compositor.Read();
    const std::int64_t cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000'000LL +
                             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
    struct stat info {};
    const double bytes = ::stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0;
    if (i >= warmup) {
      samples.Add(wall1 - wall0, cpu, x1 - x0, bytes);
      peak_kb = std::max(peak_kb, usage.ru_maxrss);
    }
    ::unlink(path.c_str());
  }
  r["wall_ms"] = Median(samples.wall_ms);
  r["cpu_ms"] = Median(samples.cpu_ms);
  r["x_ms"] = Median(samples.x_ms);
  std::vector<double> total;
  for (std::size_t i = 0; i < samples.cpu_ms.size(); ++i) {
    total.push_back(samples.cpu_ms[i] + samples.x_ms[i]);
  }
  r["total_ms"] = Median(total);
  r["bytes"] = Median(samples.bytes);
  r["peak_rss_kb"] = static_cast<double>(peak_kb);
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
  const std::string focus = "swaymsg '[pid=" + std::to_string(pid) + "]' focus >/dev/null";
  // Text1 after the picture, Start after Text1.
  if (Run(focus) && Run("wtype -k Tab -M ctrl a -m ctrl 0.001 -k Tab -k space")) {
    r = MeasureCapturing(pid, captures, seconds);
  }
  Stop(pid);
  fs::remove_all(home);
  return r;
}

// CPU ms per second of a process and of the compositor over `seconds`.
std::pair<double, double> IdleCost(pid_t pid, int seconds) {
  const ProcessCpu cpu(pid), compositor(XServerPid());
  const std::int64_t c0 = cpu.Read(), x0 = compositor.Read();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const std::int64_t c1 = cpu.Read(), x1 = compositor.Read();
  return {static_cast<double>(c1 - c0) / 1e6 / seconds,
          static_cast<double>(x1 - x0) / 1e6 / seconds};
}

// What the real program costs while it waits: stopped, then with 60 s in
// Text1 and Start pressed, between two ticks.
void ReportIdle(const std::string& program, int seconds) {
  const pid_t pid = Spawn({program});
  if (pid <= 0 || !WaitForWindow(pid)) {
    Stop(pid);
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // first paints, fonts, …
  const auto [stopped, stopped_compositor] = IdleCost(pid, seconds);
  const double resident = static_cast<double>(StatusKb("VmRSS", pid)) / 1024;
  std::printf(
      "\n- Idle, stopped (the real program, %d s): %.3f ms CPU per second, compositor %.3f "
      "ms/s; resident %.1f MiB\n",
      seconds, stopped, stopped_compositor, resident);
  const std::string focus = "swaymsg '[pid=" + std::to_string(pid) + "]' focus >/dev/null";
  if (Run(focus) && Run("wtype -k Tab -M ctrl a -m ctrl 60 -k Tab -k space")) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto [armed, armed_compositor] = IdleCost(pid, seconds);
    std::printf(
        "- Idle between ticks (60 s in Text1, %d s without a tick): %.3f ms CPU per second, "
        "compositor %.3f ms/s\n",
        seconds, armed, armed_compositor);
  }
  Stop(pid);
}

int RunDriver(int rounds, int shots, int warmup, int running_seconds) {
  if (XServerPid() <= 0) {
    std::fprintf(stderr, "no compositor: run inside scripts/with-sway.sh\n");
    return 1;
  }
  int w = 1920, h = 1080;
  if (const char* screen = std::getenv("QUENFOLD_SCREEN")) std::sscanf(screen, "%dx%d", &w, &h);
  if (shots == 0) shots = std::max(30, static_cast<int>(400'000'000LL / (w * h)));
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
               shots, static_cast<int>(XServerPid()));
  const pid_t shown = Spawn({program});
  WaitForWindow(shown);

  std::vector<Report> floors, programs, grims, runnings;
  const std::string n = std::to_string(shots), wu = std::to_string(warmup);
  for (int round = 0; round < rounds; ++round) {
    if (auto r = RunSubject({floor, folder.string(), n, wu})) floors.push_back(*r);
    if (auto r = RunSubject(
            {bench, "--subject", "program", "--shots", n, "--warmup", wu, "--floor-too", "1"})) {
      programs.push_back(*r);
    }
    if (Report r = RunGrim(folder, std::max(10, shots / 6), 2); !r.empty()) grims.push_back(r);
    if (running_seconds > 0) {
      if (Report r = MeasureRunning(program, folder, running_seconds); !r.empty()) {
        runnings.push_back(r);
      }
    }
  }
  Stop(shown);
  // The compositor's own cost with nothing on screen changing, for the idle figures.
  const auto [compositor_alone, unused] = IdleCost(XServerPid(), 5);
  (void)unused;
  const std::optional<Report> memory =
      RunSubject({bench, "--subject", "program", "--shots", n, "--warmup", "20"});
  fs::remove_all(folder);
  if (floors.empty() || programs.empty()) {
    std::fprintf(stderr, "the floor or the capture path did not run\n");
    return 1;
  }

  const double floor_total = MedianOf(programs, "floor_total_ms");
  const double floor_wall = MedianOf(programs, "floor_wall_ms");
  const double own_floor_total = MedianOf(floors, "total_ms");
  const double own_floor_wall = MedianOf(floors, "wall_ms");
  std::printf(
      "\n#### %d×%d on sway (wlr-screencopy), per shot (medians over %zu rounds of %d shots)\n\n",
      w, h, programs.size(), shots);
  PrintShotTableHeader("compositor");
  PrintShotRow("**Quenfold capture path**", programs, "", memory ? memory->at("peak_rss_kb") : NAN,
               floor_total, floor_wall);
  PrintShotRow("floor, in turn with it (same process, same screen)", programs, "floor_", NAN,
               floor_total, floor_wall);
  PrintShotRow("**Quenfold running at 1 ms** (the real program, from outside; × the floor below)",
               runnings, "", MedianOf(runnings, "peak_rss_kb"), own_floor_total, own_floor_wall);
  PrintShotRow("floor, a process of its own", floors, "", MedianOf(floors, "peak_rss_kb"),
               floor_total, floor_wall);
  if (grims.empty())
    std::printf("| grim | not installed | | | | | | | |\n");
  else
    PrintShotRow("grim (PNG), a process per shot", grims, "", MedianOf(grims, "peak_rss_kb"),
                 floor_total, floor_wall);
  ReportIdle(program, 10);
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
