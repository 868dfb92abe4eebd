// What the benchmark programs share: the clocks they read, the X server they
// charge, the photo-like screen they grab, and the line format they report in.
#pragma once

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quenfold::bench {

inline std::int64_t Ns(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
inline std::int64_t WallNs() { return Ns(CLOCK_MONOTONIC); }
inline std::int64_t SelfCpuNs() { return Ns(CLOCK_PROCESS_CPUTIME_ID); }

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

// The X server's process: QUENFOLD_XSERVER_PID, else the pid in the lock file
// of the display's number (every local X server writes one).
inline pid_t XServerPid() {
  if (const char* env = std::getenv("QUENFOLD_XSERVER_PID")) return std::atoi(env);
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return 0;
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
  // The report lines a subject prints: "key value", one a line.
  void Print(const char* prefix = "") const {
    std::vector<double> total(cpu_ms.size());
    for (std::size_t i = 0; i < total.size(); ++i) total[i] = cpu_ms[i] + x_ms[i];
    std::printf("%sshots %zu\n", prefix, wall_ms.size());
    std::printf("%swall_ms %.3f\n", prefix, Median(wall_ms));
    std::printf("%scpu_ms %.3f\n", prefix, Median(cpu_ms));
    std::printf("%sx_ms %.3f\n", prefix, Median(x_ms));
    std::printf("%stotal_ms %.3f\n", prefix, Median(total));
    std::printf("%sbytes %.0f\n", prefix, Median(bytes));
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

}  // namespace quenfold::bench
