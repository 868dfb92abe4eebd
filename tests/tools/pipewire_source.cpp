// A PipeWire video source of one solid colour, #336699 in BGRx (64x48 unless
// told), in memfd buffers of its own, until killed: a producer whose buffers
// say what a reader may do with them as a screen cast's producer chose to say
// it, and whose size may change mid-stream as a monitor's mode does. Prints
// its node's id once the node is there, and sends a frame every 50 ms once a
// consumer took it.
//
//   pipewire_source readable|unreadable|unflagged [WxH [WxH]]
//
// readable marks each buffer mappable and readable; unreadable, mappable
// only (as one portal backend's release did); unflagged, nothing at all. The
// first size is the stream's; SIGUSR1 turns it into the second.
#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <pthread.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Older headers (PipeWire 0.3.65) have no name for it yet; the bit is the same.
#ifndef SPA_DATA_FLAG_MAPPABLE
#define SPA_DATA_FLAG_MAPPABLE (1u << 3)
#endif

namespace {

// #336699 as BGRx lays it out in memory.
constexpr std::uint8_t kPixel[4] = {0x99, 0x66, 0x33, 0xff};

struct Source {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_source* timer = nullptr;
  std::uint32_t data_flags = 0;
  bool told = false;
  spa_rectangle size = SPA_RECTANGLE(64, 48);
  spa_rectangle next_size = SPA_RECTANGLE(64, 48);  // after SIGUSR1
  std::uint32_t Stride() const { return size.width * 4; }
  std::uint32_t Bytes() const { return Stride() * size.height; }
};

// The one format the source offers, at its size.
const spa_pod* Format(spa_pod_builder& b, spa_rectangle size) {
  spa_fraction rate = SPA_FRACTION(0, 1);
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
      SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
}

void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto& s = *static_cast<Source*>(data);
  // A consumer needs the node's id to ask for it: the node exists from PAUSED
  // on, while streaming waits for that consumer.
  if (state == PW_STREAM_STATE_PAUSED && !s.told) {
    std::printf("%u\n", pw_stream_get_node_id(s.stream));
    std::fflush(stdout);
    s.told = true;
  }
  if (state == PW_STREAM_STATE_ERROR) {
    std::fprintf(stderr, "pipewire_source: %s\n", error != nullptr ? error : "stream failed");
    pw_main_loop_quit(s.loop);
  }
  if (state == PW_STREAM_STATE_STREAMING) {
    timespec interval{0, 50 * 1000 * 1000};
    pw_loop_update_timer(pw_main_loop_get_loop(s.loop), s.timer, &interval, &interval, false);
  } else {
    timespec none{};
    pw_loop_update_timer(pw_main_loop_get_loop(s.loop), s.timer, &none, nullptr, false);
  }
}

void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  auto& s = *static_cast<Source*>(data);
  if (param == nullptr || id != SPA_PARAM_Format) return;
  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1];
  // Memfd only: the buffers are ours to make, in add_buffer.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(s.Bytes())), SPA_PARAM_BUFFERS_stride,
      SPA_POD_Int(static_cast<int>(s.Stride())), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
  pw_stream_update_params(s.stream, params, 1);
}

void OnAddBuffer(void* data, pw_buffer* b) {
  auto& s = *static_cast<Source*>(data);
  spa_data& d = b->buffer->datas[0];
  if ((d.type & (1 << SPA_DATA_MemFd)) == 0) {
    std::fprintf(stderr, "pipewire_source: no memfd buffers offered\n");
    return;
  }
  d.type = SPA_DATA_MemFd;
  d.flags = s.data_flags;
  d.fd = memfd_create("quenfold-source", MFD_CLOEXEC);
  d.mapoffset = 0;
  d.maxsize = s.Bytes();
  if (d.fd < 0 || ftruncate(static_cast<int>(d.fd), d.maxsize) != 0) {
    std::perror("pipewire_source: memfd");
    return;
  }
  // Our own mapping to draw in, whatever the flags tell the consumer.
  void* const pixels =
      mmap(nullptr, d.maxsize, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(d.fd), 0);
  if (pixels == MAP_FAILED) {
    std::perror("pipewire_source: mmap");
    return;
  }
  d.data = pixels;
  auto* const bytes = static_cast<std::uint8_t*>(pixels);
  for (std::uint32_t i = 0; i < d.maxsize; i += 4) std::memcpy(bytes + i, kPixel, sizeof kPixel);
}

void OnRemoveBuffer(void*, pw_buffer* b) {
  spa_data& d = b->buffer->datas[0];
  if (d.data != nullptr) munmap(d.data, d.maxsize);
  if (d.fd >= 0) close(static_cast<int>(d.fd));
  d.data = nullptr;
  d.fd = -1;
}

void OnProcess(void* data) {
  auto& s = *static_cast<Source*>(data);
  pw_buffer* const b = pw_stream_dequeue_buffer(s.stream);
  if (b == nullptr) return;
  spa_data& d = b->buffer->datas[0];
  if (d.data != nullptr) {
    d.chunk->offset = 0;
    d.chunk->size = d.maxsize;
    d.chunk->stride = static_cast<std::int32_t>(d.maxsize / s.size.height);
    d.chunk->flags = 0;
  }
  pw_stream_queue_buffer(s.stream, b);
}

// The monitor's mode changed: the stream is offered at its new size only,
// and its consumer takes that, with new buffers.
void OnResize(void* data, int) {
  auto& s = *static_cast<Source*>(data);
  s.size = s.next_size;
  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1] = {Format(b, s.size)};
  pw_stream_update_params(s.stream, params, 1);
}

void OnTimer(void* data, std::uint64_t) {
  auto& s = *static_cast<Source*>(data);
  pw_stream_trigger_process(s.stream);
}

pw_stream_events Events() {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = OnStateChanged;
  events.param_changed = OnParamChanged;
  events.add_buffer = OnAddBuffer;
  events.remove_buffer = OnRemoveBuffer;
  events.process = OnProcess;
  return events;
}

}  // namespace

int main(int argc, char** argv) {
  Source s;
  const char* const mode = argc >= 2 ? argv[1] : "";
  auto size_of = [](const char* text, spa_rectangle& size) {
    return std::sscanf(text, "%ux%u", &size.width, &size.height) == 2 && size.width > 0 &&
           size.height > 0;
  };
  bool sized = argc <= 4;
  if (argc >= 3) sized = sized && size_of(argv[2], s.size);
  s.next_size = s.size;
  if (argc >= 4) sized = sized && size_of(argv[3], s.next_size);
  if (std::strcmp(mode, "readable") == 0) {
    s.data_flags = SPA_DATA_FLAG_MAPPABLE | SPA_DATA_FLAG_READABLE;
  } else if (std::strcmp(mode, "unreadable") == 0) {
    s.data_flags = SPA_DATA_FLAG_MAPPABLE;
  } else if (std::strcmp(mode, "unflagged") == 0) {
    s.data_flags = 0;
  } else {
    sized = false;
  }
  if (!sized) {
    std::fprintf(stderr, "usage: %s readable|unreadable|unflagged [WxH [WxH]]\n", argv[0]);
    return 2;
  }
  // Blocked before PipeWire starts a thread: every thread then leaves it to
  // the main loop's signal source.
  sigset_t resize;
  sigemptyset(&resize);
  sigaddset(&resize, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &resize, nullptr);
  pw_init(&argc, &argv);
  s.loop = pw_main_loop_new(nullptr);
  s.timer = pw_loop_add_timer(pw_main_loop_get_loop(s.loop), OnTimer, &s);
  static const pw_stream_events events = Events();
  s.stream =
      pw_stream_new_simple(pw_main_loop_get_loop(s.loop), "quenfold-source",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Source", PW_KEY_MEDIA_CLASS, "Video/Source", nullptr),
                           &events, &s);
  pw_loop_add_signal(pw_main_loop_get_loop(s.loop), SIGUSR1, OnResize, &s);
  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1] = {Format(b, s.size)};
  // The driver, so that frames come when the timer says rather than when a
  // graph's clock does; our own buffers, to set their flags.
  const int connected = pw_stream_connect(
      s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS), params,
      1);
  if (connected != 0) {
    std::fprintf(stderr, "pipewire_source: cannot connect\n");
    return 1;
  }
  pw_main_loop_run(s.loop);
  pw_stream_destroy(s.stream);
  pw_main_loop_destroy(s.loop);
  return 1;
}
