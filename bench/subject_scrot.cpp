// The subject "scrot": one scrot process per shot, as people run it.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench.h"
#include "bench_common.h"

extern char** environ;

namespace quenfold::bench {

int RunScrotSubject(const Options& o) {
  const auto scrot = FindInPath("scrot");
  if (!scrot) return 3;
  const ProcessCpu xserver(XServerPid());
  Samples samples;
  long peak_kb = 0;
  for (int i = 0; i < o.warmup + o.shots; ++i) {
    const std::string path = o.folder + "/scrot-" + std::to_string(i) + ".jpg";
    std::string quality = "80";
    char* args[] = {const_cast<char*>(scrot->c_str()), const_cast<char*>("-q"), quality.data(),
                    const_cast<char*>(path.c_str()), nullptr};
    const std::int64_t wall0 = WallNs(), x0 = xserver.Read();
    pid_t pid = 0;
    if (posix_spawn(&pid, scrot->c_str(), nullptr, nullptr, args, environ) != 0) return 1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return 1;
    }
    const std::int64_t wall1 = WallNs(), x1 = xserver.Read();
    const std::int64_t cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000'000LL +
                             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
    struct stat info {};
    const double bytes = ::stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0;
    if (i >= o.warmup) {
      samples.Add(wall1 - wall0, cpu, x1 - x0, bytes);
      peak_kb = std::max(peak_kb, usage.ru_maxrss);
    }
    ::unlink(path.c_str());
  }
  samples.Print();
  std::printf("peak_rss_kb %ld\n", peak_kb);
  return 0;
}

}  // namespace quenfold::bench
