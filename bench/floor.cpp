// The floor in a process of its own, for its memory and as a check on the
// floor shots the capture path's process interleaves with its own.
//
//   quenfold_floor <folder> <shots> <warmup>
#include "bench_common.h"
#include "wlr_floor_shot.h"

using namespace quenfold::bench;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <folder> <shots> <warmup>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int shots = std::atoi(argv[2]);
  const int warmup = std::atoi(argv[3]);
  const std::unique_ptr<Floor> floor = MakeFloor();
  if (!floor->ok()) return 1;
  const ProcessCpu server(DisplayServerPid());
  Samples samples;
  RunCost run(server);
  for (int i = 0; i < warmup + shots; ++i) {
    const std::string path = folder + "/floor-" + std::to_string(i) + ".jpg";
    if (i == warmup) run.Start();
    WaitBeforeShot();
    const std::int64_t wall0 = WallNs(), cpu0 = SelfCpuNs(), x0 = server.Read();
    const long bytes = floor->Shoot(path);
    const std::int64_t wall1 = WallNs(), cpu1 = SelfCpuNs(), x1 = server.Read();
    if (bytes < 0) return 1;
    if (i >= warmup) samples.Add(wall1 - wall0, cpu1 - cpu0, x1 - x0, static_cast<double>(bytes));
    ::unlink(path.c_str());
  }
  run.Print(shots);
  samples.Print();
  std::printf("peak_rss_kb %ld\n", StatusKb("VmHWM"));
  return 0;
}
