// The subject "scrot": one scrot process per shot, as people run it.
#include "bench.h"
#include "bench_common.h"

namespace quenfold::bench {

int RunScrotSubject(const Options& o) {
  const auto scrot = FindInPath("scrot");
  if (!scrot) return 3;
  const auto runs = RunPerShot({*scrot, "-q", "80"}, o.folder + "/scrot.jpg", o.shots, o.warmup);
  if (!runs) return 1;
  runs->samples.Print();
  std::printf("peak_rss_kb %ld\n", runs->peak_rss_kb);
  return 0;
}

}  // namespace quenfold::bench
