// Takes the frames of one PipeWire video node, at one size, and drops them,
// until killed: mutter makes the virtual monitor of a ScreenCast
// RecordVirtual stream only once somebody takes its frames, at the size they
// agree on. Prints "ready" once the first frame came.
//
//   pipewire_drain NODE WIDTH HEIGHT
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// State shared between main and OnProcess, which runs on the loop's own thread; told makes "ready"
// print only for the first buffer.
struct Drain {
  pw_thread_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  bool told = false;
};

void OnProcess(void* data) {
  auto& d = *static_cast<Drain*>(data);
  // Each buffer goes straight back to the stream unread, so the producer never runs short, and
  // each wakeup empties everything that is queued.
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(d.stream)) {
    pw_stream_queue_buffer(d.stream, buffer);
    if (!d.told) {
      std::printf("ready\n");
      std::fflush(stdout);
      d.told = true;
    }
  }
}

pw_stream_events Events() {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.process = OnProcess;
  return events;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s NODE WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  // Text that is not a number parses as 0 and is not rejected.
  const auto node = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const auto width = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto height = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  pw_init(&argc, &argv);
  Drain d;
  d.loop = pw_thread_loop_new("drain", nullptr);
  // Static because the stream keeps a pointer to these events for as long as it lives.
  static const pw_stream_events events = Events();
  // Calls on a thread loop's objects are made with its lock held, even before the loop thread
  // starts.
  pw_thread_loop_lock(d.loop);
  d.stream = pw_stream_new_simple(
      pw_thread_loop_get_loop(d.loop), "quenfold-drain",
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", nullptr),
      &events, &d);
  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle size = SPA_RECTANGLE(width, height);
  // Any frame rate from 0/1 to 1000/1 is accepted, with 30/1 as the default.
  spa_fraction rate_default = SPA_FRACTION(30, 1), rate_min = SPA_FRACTION(0, 1),
               rate_max = SPA_FRACTION(1000, 1);
  const spa_pod* params[1];
  // The first BGRx is the default, and BGRx or BGRA are the allowed values; the size is the given
  // one only, so a producer offering any other size does not match.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                             SPA_VIDEO_FORMAT_BGRA),
      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max)));
  // A consumer of the given node; MAP_BUFFERS has PipeWire map the buffer memory.
  const int connected = pw_stream_connect(
      d.stream, PW_DIRECTION_INPUT, node,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
      1);
  pw_thread_loop_unlock(d.loop);
  if (connected != 0) {
    std::fprintf(stderr, "cannot connect to node %u\n", node);
    return 1;
  }
  // From here the loop thread runs OnProcess, while the main thread sleeps in pause() until a
  // signal ends the process.
  pw_thread_loop_start(d.loop);
  for (;;) pause();
}
