// What the benchmark programs share: the clocks they read, the display server
// they charge, the photo-like screen they grab, how they run and measure a
// program, and the line format and tables they report in.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

extern char** environ;

namespace quenfold::bench {

inline std::int64_t Ns(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
inline std::int64_t WallNs() { return Ns(CLOCK_MONOTONIC); }
inline std::int64_t SelfCpuNs() { return Ns(CLOCK_PROCESS_CPUTIME_ID); }

// The wait before a floor's shot: none, or QUENFOLD_FLOOR_SPACING_MS. The hour
// bench spaces the floor's shots as the program's ticks are spaced, so that
// each starts from caches as cold as a tick's, not from the shot just before.
inline void WaitBeforeShot() {
  static const long spacing_ms = [] {
    const char* text = std::getenv("QUENFOLD_FLOOR_SPACING_MS");
    return text != nullptr ? std::atol(text) : 0L;
  }();
  if (spacing_ms > 0) ::usleep(static_cast<useconds_t>(spacing_ms) * 1000);
}

// The CPU time of another process (user + system, every thread). Its CPU
// clock has nanosecond resolution; /proc/<pid>/stat counts 10 ms ticks, too
// coarse for one shot, and is the fallback only.
class ProcessCpu {
 public:
  explicit ProcessCpu(pid_t pid) : pid_(pid) {
    if (pid_ > 0 && clock_getcpuclockid(pid_, &clock_) == 0) {
      timespec t{};
      has_clock_ = clock_gettime(clock_, &t) == 0;
    }
  }
  bool valid() const { return pid_ > 0; }
  std::int64_t Read() const {
    if (pid_ <= 0) return 0;
    if (has_clock_) return Ns(clock_);
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::atoll(field.c_str());
      if (i == 15) stime = std::atoll(field.c_str());
    }
    return (utime + stime) * (1'000'000'000 / sysconf(_SC_CLK_TCK));
  }

 private:
  pid_t pid_;
  clockid_t clock_{};
  bool has_clock_ = false;
};

// A floor's whole run after its warm-up, counted as the hour bench counts the
// program: the process's CPU and the display server's from the first measured
// shot's wait to the end of the last shot, waits included. The per-shot
// medians leave out what is spent around a shot (waking from the wait, the
// server's work after the shot is handed over, the odd dearer shot), and the
// program's hour has all of that. The server's figure still holds what the
// session costs alone: the bench takes that off.
class RunCost {
 public:
  explicit RunCost(const ProcessCpu& server) : server_(server) {}
  void Start() {
    wall0_ = WallNs();
    cpu0_ = SelfCpuNs();
    x0_ = server_.Read();
  }
  // run_cpu_ms and run_x_ms per shot, and the run's length in seconds.
  void Print(int shots) const {
    const double n = shots > 0 ? shots : 1;
    std::printf("run_cpu_ms %.3f\n", static_cast<double>(SelfCpuNs() - cpu0_) / 1e6 / n);
    std::printf("run_x_ms %.3f\n", static_cast<double>(server_.Read() - x0_) / 1e6 / n);
    std::printf("run_seconds %.3f\n", static_cast<double>(WallNs() - wall0_) / 1e9);
  }

 private:
  const ProcessCpu& server_;
  std::int64_t wall0_ = 0, cpu0_ = 0, x0_ = 0;
};

// The display server's process, whose CPU a shot is charged with: the X
// server's (QUENFOLD_XSERVER_PID, else the pid in the lock file of the
// display's number, which every local X server writes) or, in a Wayland
// session without an X display, the compositor's (QUENFOLD_COMPOSITOR_PID).
inline pid_t DisplayServerPid() {
  if (const char* env = std::getenv("QUENFOLD_XSERVER_PID")) return std::atoi(env);
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == 0) {
    const char* compositor = std::getenv("QUENFOLD_COMPOSITOR_PID");
    return compositor != nullptr ? std::atoi(compositor) : 0;
  }
  const char* colon = std::strrchr(display, ':');
  if (colon == nullptr) return 0;
  const int number = std::atoi(colon + 1);
  std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
  long pid = 0;
  lock >> pid;
  return static_cast<pid_t>(pid);
}

// kB from /proc/<pid>/status ("VmRSS", "VmHWM", …).
inline long StatusKb(const std::string& key, pid_t pid = 0) {
  std::ifstream in(pid > 0 ? "/proc/" + std::to_string(pid) + "/status"
                           : std::string("/proc/self/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      return std::atol(line.c_str() + key.size() + 1);
    }
  }
  return 0;
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

using Report = std::map<std::string, double>;

// Per-shot samples of one subject, in milliseconds and bytes.
struct Samples {
  std::vector<double> wall_ms, cpu_ms, x_ms, bytes;

  // Makes room for `n` shots up front, so that the samples themselves do not
  // show as memory growing along the shots.
  void Reserve(std::size_t n) {
    for (auto* v : {&wall_ms, &cpu_ms, &x_ms, &bytes}) {
      v->assign(n, 0.0);  // touches the pages
      v->clear();
    }
  }
  void Add(std::int64_t wall_ns, std::int64_t cpu_ns, std::int64_t x_ns, double file_bytes) {
    wall_ms.push_back(static_cast<double>(wall_ns) / 1e6);
    cpu_ms.push_back(static_cast<double>(cpu_ns) / 1e6);
    x_ms.push_back(static_cast<double>(x_ns) / 1e6);
    bytes.push_back(file_bytes);
  }
  // The medians, under the keys the tables read; total_ms is the process's
  // CPU plus the server's.
  Report Medians() const {
    std::vector<double> total(cpu_ms.size());
    for (std::size_t i = 0; i < total.size(); ++i) total[i] = cpu_ms[i] + x_ms[i];
    return {{"shots", static_cast<double>(wall_ms.size())},
            {"wall_ms", Median(wall_ms)},
            {"cpu_ms", Median(cpu_ms)},
            {"x_ms", Median(x_ms)},
            {"total_ms", Median(total)},
            {"bytes", Median(bytes)}};
  }
  // The report lines a subject prints: "key value", one a line.
  void Print(const char* prefix = "") const {
    for (const auto& [key, value] : Medians())
      std::printf("%s%s %.3f\n", prefix, key.c_str(), value);
  }
};

// The full path of a program found in PATH.
inline std::optional<std::string> FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Starts a program (`command`, its full path first); its pid, or 0.
inline pid_t Spawn(const std::vector<std::string>& command,
                   const posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv;
  for (const std::string& s : command) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return 0;
  return pid;
}

inline void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Runs a program with its output into a pipe; the "key value" lines it
// prints, or nothing when it failed.
inline std::optional<Report> RunSubjectOnce(const std::vector<std::string>& command) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const pid_t pid = Spawn(command, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (pid <= 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s %s: ended with status %d\n", command[0].c_str(),
                 command.size() > 2 ? command[2].c_str() : "", status);
    return std::nullopt;
  }
  Report report;
  std::istringstream lines(text);
  std::string key;
  double value;
  while (lines >> key >> value) report[key] = value;
  return report;
}

// A subject that failed once (a shared machine can kill or starve one) gets
// one more run.
inline std::optional<Report> RunSubject(const std::vector<std::string>& command) {
  if (auto r = RunSubjectOnce(command)) return r;
  return RunSubjectOnce(command);
}

inline double MedianOf(const std::vector<Report>& reports, const std::string& key) {
  std::vector<double> v;
  for (const Report& r : reports) {
    if (auto it = r.find(key); it != r.end()) v.push_back(it->second);
  }
  return Median(v);
}

// Another program run once per shot, as people run it (scrot, grim): `command`
// with the file's path last, its CPU from the resources of its end, the
// server's around it. The samples and the largest peak resident size among
// the runs, or nothing when a run failed.
struct PerShotRuns {
  Samples samples;
  long peak_rss_kb = 0;
};
inline std::optional<PerShotRuns> RunPerShot(std::vector<std::string> command,
                                             const std::string& path, int shots, int warmup) {
  const ProcessCpu server(DisplayServerPid());
  PerShotRuns runs;
  command.push_back(path);
  for (int i = 0; i < warmup + shots; ++i) {
    const std::int64_t wall0 = WallNs(), x0 = server.Read();
    const pid_t pid = Spawn(command);
    int status = 0;
    rusage usage{};
    if (pid <= 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      return std::nullopt;
    }
    const std::int64_t wall1 = WallNs(), x1 = server.Read();
    const std::int64_t cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000'000LL +
                             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    if (i >= warmup) {
      runs.samples.Add(wall1 - wall0, cpu, x1 - x0, error ? 0.0 : static_cast<double>(bytes));
      runs.peak_rss_kb = std::max(runs.peak_rss_kb, usage.ru_maxrss);
    }
    ::unlink(path.c_str());
  }
  return runs;
}

// CPU ms per second of a process and of the display server over `seconds`.
inline std::pair<double, double> IdleCost(pid_t pid, int seconds) {
  const ProcessCpu cpu(pid), server(DisplayServerPid());
  const std::int64_t c0 = cpu.Read(), x0 = server.Read();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const std::int64_t c1 = cpu.Read(), x1 = server.Read();
  return {static_cast<double>(c1 - c0) / 1e6 / seconds,
          static_cast<double>(x1 - x0) / 1e6 / seconds};
}

// What the real program costs while it waits, in CPU ms per second of it and
// of the display server: stopped, then between two ticks.
struct IdleReport {
  double stopped_cpu = NAN, stopped_server = NAN, rss_kb = NAN;
  double ticking_cpu = NAN, ticking_server = NAN;
};

// The program `pid`, its window up, measured `seconds` stopped, then `seconds`
// after `arm` (60 s typed into Text1 and Start pressed, as a user starts it:
// the first tick comes long after the measurement) succeeded.
inline IdleReport MeasureIdle(pid_t pid, int seconds, const std::function<bool()>& arm) {
  IdleReport r;
  std::this_thread::sleep_for(std::chrono::seconds(1));  // first paints, fonts, …
  std::tie(r.stopped_cpu, r.stopped_server) = IdleCost(pid, seconds);
  r.rss_kb = static_cast<double>(StatusKb("VmRSS", pid));
  if (arm()) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::tie(r.ticking_cpu, r.ticking_server) = IdleCost(pid, seconds);
  }
  return r;
}

// The idle figures as two lines of the report; `server` names the display
// server (the X server, the compositor).
inline void PrintIdle(const char* server, int seconds, const IdleReport& r) {
  std::printf(
      "- Idle, stopped (the real program, %d s): %.3f ms CPU per second, %s %.3f ms/s;"
      " resident %.1f MiB\n",
      seconds, r.stopped_cpu, server, r.stopped_server, r.rss_kb / 1024);
  std::printf(
      "- Idle between ticks (the real program started with 60 s in Text1, %d s without a "
      "tick): %.3f ms CPU per second, %s %.3f ms/s\n",
      seconds, r.ticking_cpu, server, r.ticking_server);
}

// A program already capturing at its fastest interval, measured from outside
// for `seconds` after two seconds of warming up: its CPU and the display
// server's per shot, and its peak resident
// size. The shots are counted and removed from `captures` as they land (each
// takes its name only once complete), so the disk does not fill.
inline Report MeasureCapturing(pid_t pid, const std::filesystem::path& captures, int seconds) {
  namespace fs = std::filesystem;
  auto sweep = [&] {
    std::size_t n = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(captures, error)) {
      if (entry.path().extension() == ".jpg" && fs::remove(entry.path(), error)) ++n;
    }
    return n;
  };
  Report r;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // first shots, buffers, caches
  sweep();
  const ProcessCpu cpu(pid), server(DisplayServerPid());
  const std::int64_t wall0 = WallNs(), cpu0 = cpu.Read(), x0 = server.Read();
  std::size_t shots = 0;
  while (WallNs() - wall0 < seconds * 1'000'000'000LL) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shots += sweep();
  }
  const std::int64_t wall1 = WallNs(), cpu1 = cpu.Read(), x1 = server.Read();
  shots += sweep();
  if (shots > 0) {
    const double n = static_cast<double>(shots);
    r["shots"] = n;
    r["wall_ms"] = static_cast<double>(wall1 - wall0) / 1e6 / n;
    r["cpu_ms"] = static_cast<double>(cpu1 - cpu0) / 1e6 / n;
    r["x_ms"] = static_cast<double>(x1 - x0) / 1e6 / n;
    r["total_ms"] = r["cpu_ms"] + r["x_ms"];
    r["peak_rss_kb"] = static_cast<double>(StatusKb("VmHWM", pid));
  }
  return r;
}

inline void PrintShotRow(const char* name, const std::vector<Report>& rs, const std::string& prefix,
                         double rss_kb, double base_total, double base_wall) {
  if (rs.empty()) return;
  const double total = MedianOf(rs, prefix + "total_ms"), wall = MedianOf(rs, prefix + "wall_ms");
  std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | ", name, wall,
              MedianOf(rs, prefix + "cpu_ms"), MedianOf(rs, prefix + "x_ms"), total,
              total / base_total, wall / base_wall);
  if (std::isnan(rss_kb))
    std::printf("– |");
  else
    std::printf("%.1f |", rss_kb / 1024);
  const double bytes = MedianOf(rs, prefix + "bytes");
  if (std::isnan(bytes))
    std::printf(" – |\n");
  else
    std::printf(" %.0f |\n", bytes / 1024);
}

// What a driver measured, round after round.
struct ShotRounds {
  std::vector<Report> programs;  // the capture path, with floor shots in turn ("floor_" keys)
  std::vector<Report> floors;    // the floor, a process of its own
  std::vector<Report> runnings;  // the real program at 1 ms, from outside
  std::vector<Report> others;    // another program, a process per shot
};

// The table of what a shot costs, one row a subject: `server` names whose
// share of the CPU is charged beside the process's (the X server, the
// compositor), `other` the program run a process per shot. The ratios are to
// the floor shots taken in turn with the capture path's; the running program,
// measured from outside, is set against the floor that also runs as a process
// of its own.
inline void PrintShotTable(const char* server, const ShotRounds& r, double program_peak_kb,
                           const char* other) {
  std::printf(
      "| subject | wall ms | CPU ms process | CPU ms %s | CPU ms total | × floor CPU | "
      "× floor wall | peak RSS MiB | file KiB |\n",
      server);
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  const double floor_total = MedianOf(r.programs, "floor_total_ms");
  const double floor_wall = MedianOf(r.programs, "floor_wall_ms");
  PrintShotRow("**Quenfold capture path**", r.programs, "", program_peak_kb, floor_total,
               floor_wall);
  PrintShotRow("floor, in turn with it (same process, same screen)", r.programs, "floor_", NAN,
               floor_total, floor_wall);
  PrintShotRow("**Quenfold running at 1 ms** (the real program, from outside; × the floor below)",
               r.runnings, "", MedianOf(r.runnings, "peak_rss_kb"), MedianOf(r.floors, "total_ms"),
               MedianOf(r.floors, "wall_ms"));
  PrintShotRow("floor, a process of its own", r.floors, "", MedianOf(r.floors, "peak_rss_kb"),
               floor_total, floor_wall);
  if (r.others.empty())
    std::printf("| %s | did not run | | | | | | | |\n", other);
  else
    PrintShotRow((std::string(other) + ", a process per shot").c_str(), r.others, "",
                 MedianOf(r.others, "peak_rss_kb"), floor_total, floor_wall);
}

// As many shots as make about the same work at every size.
inline int ShotsFor(int width, int height) {
  return std::max(30, static_cast<int>(400'000'000LL / (static_cast<long long>(width) * height)));
}

// A photo-like screen, w×h pixels as 0x00RRGGBB: a sky with clouds, ridges of
// mountains, a textured foreground and film grain, so that the encoder works
// as hard as on a photo.
inline std::vector<std::uint32_t> PhotoPixels(int w, int h) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  auto hash = [](std::uint32_t x, std::uint32_t y) {
    std::uint32_t v = x * 374761393u + y * 668265263u;
    v = (v ^ (v >> 13)) * 1274126177u;
    return static_cast<float>((v ^ (v >> 16)) & 0xffff) / 65535.0f;
  };
  auto noise = [&](float x, float y) {  // smooth value noise in 0..1
    const auto xi = static_cast<std::uint32_t>(x), yi = static_cast<std::uint32_t>(y);
    const float fx = x - static_cast<float>(xi), fy = y - static_cast<float>(yi);
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const float a = hash(xi, yi), b = hash(xi + 1, yi), d = hash(xi, yi + 1),
                e = hash(xi + 1, yi + 1);
    return (a + (b - a) * sx) * (1 - sy) + (d + (e - d) * sx) * sy;
  };
  auto fbm = [&](float x, float y, int octaves) {
    float sum = 0, amp = 0.5f;
    for (int k = 0; k < octaves; ++k, x *= 2.03f, y *= 2.03f, amp *= 0.5f) sum += amp * noise(x, y);
    return sum;
  };
  const float scale = 1080.0f / static_cast<float>(h);  // the same scene at every size
  std::uint32_t grain = 2463534242u;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float u = static_cast<float>(x) * scale, v = static_cast<float>(y) * scale;
      const float ridge = 430 + 160 * fbm(u / 300, 3.7f, 5) + 40 * std::sin(u / 170);
      const float near = 700 + 90 * fbm(u / 200, 9.1f, 5);
      float r, g, b;
      if (v < ridge) {
        const float t = v / ridge, cloud = fbm(u / 260, v / 90, 6);
        const float cl = std::max(0.0f, cloud - 0.45f) * 2.2f;
        r = 70 + 110 * t + 170 * cl;
        g = 120 + 90 * t + 160 * cl;
        b = 200 + 40 * t + 130 * cl;
      } else if (v < near) {
        const float rock = fbm(u / 40, v / 40, 6), snow = v < ridge + 30 ? 0.6f : 0.0f;
        r = 80 + 90 * rock + 150 * snow;
        g = 85 + 80 * rock + 150 * snow;
        b = 95 + 70 * rock + 140 * snow;
      } else {
        const float grass = fbm(u / 12, v / 6, 5), shade = fbm(u / 150, v / 80, 3);
        r = 40 + 70 * grass + 60 * shade;
        g = 70 + 110 * grass + 50 * shade;
        b = 20 + 40 * grass;
      }
      grain ^= grain << 13;
      grain ^= grain >> 17;
      grain ^= grain << 5;
      const float n = static_cast<float>(grain & 31) - 15.5f;
      auto clamp = [](float f) { return static_cast<std::uint32_t>(std::clamp(f, 0.0f, 255.0f)); };
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
             static_cast<std::size_t>(x)] = clamp(r + n) << 16 | clamp(g + n) << 8 | clamp(b + n);
    }
  }
  return pixels;
}

}  // namespace quenfold::bench
