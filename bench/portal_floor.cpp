// The floor of a shot on the portal route, in a process of its own: the least
// work a program that gets the screen from PipeWire does for a whole-screen
// JPEG. The frame lies in a memfd, as the compositor hands it out; one copy
// out of it into a kept buffer, then the floor's tail (FloorJpeg). The
// compositor's share (drawing the frame into the memfd) is not in it: the
// benchmark reads it from outside.
//
//   quenfold_portal_floor <frame.jpg> <folder> <shots> <warmup>
#include <sys/mman.h>

#include <vector>

#include "bench_common.h"
#include "floor.h"

using namespace quenfold::bench;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <frame.jpg> <folder> <shots> <warmup>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[2];
  const int shots = std::atoi(argv[3]);
  const int warmup = std::atoi(argv[4]);
  // The screen as it was: a shot of the same session, decoded to BGRx.
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  std::vector<unsigned char> jpeg;
  unsigned char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
    jpeg.insert(jpeg.end(), chunk, chunk + n);
  std::fclose(in);
  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, sampling = 0, colours = 0;
  if (tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &width, &height, &sampling,
                          &colours) != 0) {
    return 1;
  }
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const std::size_t size = stride * static_cast<std::size_t>(height);
  const int fd = memfd_create("frame", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return 1;
  auto* frame =
      static_cast<unsigned char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (frame == MAP_FAILED) return 1;
  if (tjDecompress2(decoder, jpeg.data(), jpeg.size(), frame, width, static_cast<int>(stride),
                    height, TJPF_BGRX, 0) != 0) {
    return 1;
  }
  tjDestroy(decoder);

  std::vector<unsigned char> pixels(size);
  FloorJpeg out;
  if (!out.ok()) return 1;
  Samples samples;
  const ProcessCpu no_server(0);  // the compositor's share is read from outside
  RunCost run(no_server);
  for (int i = 0; i < warmup + shots; ++i) {
    const std::string path = folder + "/floor-" + std::to_string(i) + ".jpg";
    if (i == warmup) run.Start();
    WaitBeforeShot();
    const std::int64_t wall0 = WallNs(), cpu0 = SelfCpuNs();
    std::memcpy(pixels.data(), frame, size);
    const long bytes = out.Write(pixels.data(), width, static_cast<int>(stride), height, path);
    if (bytes < 0) return 1;
    const std::int64_t wall1 = WallNs(), cpu1 = SelfCpuNs();
    if (i >= warmup) samples.Add(wall1 - wall0, cpu1 - cpu0, 0, static_cast<double>(bytes));
    ::unlink(path.c_str());
  }
  run.Print(shots);
  samples.Print();
  std::printf("peak_rss_kb %ld\n", StatusKb("VmHWM"));
  return 0;
}
