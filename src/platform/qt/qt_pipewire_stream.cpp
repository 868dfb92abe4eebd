// The PipeWire side of a screen cast (see qt_pipewire_stream.h); every PipeWire call is here.
#include "platform/qt/qt_pipewire_stream.h"

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QObject>
#include <QSize>
#include <QSocketNotifier>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>

namespace quenfold {

namespace {

// A memfd buffer as the program maps it itself: read-only, whatever the
// producer's flags say. PipeWire (1.5.81 on) maps it only as those flags
// allow, and a producer that left out the readable one (a portal backend's
// release did) gave a mapping whose first read of a frame crashed the
// program.
class BufferMapping {
 public:
  explicit BufferMapping(const spa_data& d) {
    if (d.fd < 0 || d.maxsize == 0) return;
    const int fd = static_cast<int>(d.fd);
    // A buffer that claims more than its file holds would fault on the
    // first read past the file's end.
    struct stat file {};
    if (fstat(fd, &file) != 0 || static_cast<std::uint64_t>(file.st_size) <
                                     static_cast<std::uint64_t>(d.mapoffset) + d.maxsize) {
      return;
    }
    const long page = sysconf(_SC_PAGESIZE);
    const std::uint32_t page_size = page > 0 ? static_cast<std::uint32_t>(page) : 4096;
    // mmap takes only whole pages; the buffer starts this far into the first.
    const std::uint32_t skip = d.mapoffset % page_size;
    length_ = static_cast<std::size_t>(skip) + d.maxsize;
    void* const address =
        mmap(nullptr, length_, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(d.mapoffset - skip));
    if (address == MAP_FAILED) return;
    address_ = address;
    pixels_ = static_cast<const std::uint8_t*>(address) + skip;
    size_ = d.maxsize;
  }
  ~BufferMapping() {
    if (address_ != nullptr) munmap(address_, length_);
  }
  BufferMapping(const BufferMapping&) = delete;
  BufferMapping& operator=(const BufferMapping&) = delete;

  // Null where the buffer could not be mapped.
  const std::uint8_t* pixels() const { return pixels_; }
  std::size_t size() const { return size_; }

 private:
  void* address_ = nullptr;
  std::size_t length_ = 0;
  const std::uint8_t* pixels_ = nullptr;
  std::size_t size_ = 0;
};

// One monitor's stream and the newest complete frame it sent.
struct CastStream {
  PipeWireState* owner = nullptr;
  std::uint32_t node = 0;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_video_format format = SPA_VIDEO_FORMAT_UNKNOWN;
  QSize size;
  pw_buffer* newest = nullptr;  // held, not given back until a newer one comes
  std::uint64_t serial = 0;     // of the newest
  std::uint64_t frames = 0;     // complete frames taken in hand so far
  // Frames up to this one were sent before the stream paused: the screen may
  // have changed since, so a shot waits for a later one.
  std::uint64_t fresh_after = 0;
  // A stream's first buffers may be handed out before the compositor drew
  // anything in them: all zero, which is no screen at all.
  bool seen_content = false;
  // The stream's memfd buffers, each named by its pw_buffer's user_data.
  std::vector<std::unique_ptr<BufferMapping>> mappings;
};

}  // namespace

struct PipeWireState {
  PipeWireStreams::Events events;
  pw_loop* loop = nullptr;
  std::unique_ptr<QSocketNotifier> loop_notifier;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook core_listener{};
  pw_registry* registry = nullptr;
  spa_hook registry_listener{};
  std::vector<std::unique_ptr<CastStream>> streams;
  bool paused = false;
};

namespace {

// Frames are numbered across the run, so that a frame of a new session never
// passes for one of an earlier session. Every callback runs on one thread.
std::uint64_t NextSerial() {
  static std::uint64_t serial = 0;
  return ++serial;
}

// For the benchmark: with QUENFOLD_FRAME_TRACE naming a file, a line for
// every frame a stream takes in, every one left from before a resume, and
// every rest and resume, by the monotonic clock in seconds, so that the
// frames the compositor records for a shot can be counted from outside.
void Trace(const char* what, std::uint32_t node) {
  static FILE* const file = [] {
    const char* path = std::getenv("QUENFOLD_FRAME_TRACE");
    return path != nullptr && *path != '\0' ? std::fopen(path, "ae") : nullptr;
  }();
  if (file == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(file, "%.4f %s %u\n",
               static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9, what,
               node);
  std::fflush(file);
}

void Notify(const std::function<void()>& event) {
  if (event) event();
}

void Notify(const std::function<void(PipeWireStreams::End)>& event, PipeWireStreams::End why) {
  if (event) event(why);
}

// --- The callbacks run on the toolkit's thread, from its event loop, through
// the notifier on the PipeWire loop's descriptor.

bool AllZero(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

std::size_t Stride(const CastStream& c, const spa_buffer* buffer) {
  const int stride = buffer->datas[0].chunk->stride;
  return stride > 0 ? static_cast<std::size_t>(stride)
                    : static_cast<std::size_t>(c.size.width()) * 4;
}

// A buffer's memory as the program may read it; null pixels where it may not.
struct Readable {
  const std::uint8_t* pixels = nullptr;
  std::size_t size = 0;
};

Readable ReadableOf(const pw_buffer* b) {
  const spa_data& d = b->buffer->datas[0];
  if (d.type == SPA_DATA_MemPtr) return {static_cast<const std::uint8_t*>(d.data), d.maxsize};
  // Only ever through our own mapping: PipeWire's own may not be readable.
  if (d.type == SPA_DATA_MemFd && b->user_data != nullptr) {
    const auto* mapping = static_cast<const BufferMapping*>(b->user_data);
    return {mapping->pixels(), mapping->size()};
  }
  return {};
}

// Whether a buffer holds a whole, sound frame of the negotiated size.
bool CompleteFrame(CastStream& c, const pw_buffer* b) {
  const spa_buffer* buffer = b->buffer;
  if (buffer == nullptr || buffer->n_datas < 1 || c.size.isEmpty()) return false;
  const spa_data& d = buffer->datas[0];
  const Readable memory = ReadableOf(b);
  if (memory.pixels == nullptr || d.chunk == nullptr) return false;
  if (d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) return false;
  if (const auto* header = static_cast<const spa_meta_header*>(
          spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
    if ((header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0) return false;
  }
  const std::size_t row = static_cast<std::size_t>(c.size.width()) * 4;
  const std::size_t stride = Stride(c, buffer);
  const std::size_t needed =
      static_cast<std::size_t>(d.chunk->offset) + stride * (c.size.height() - 1) + row;
  if (stride < row || needed > memory.size) return false;
  if (!c.seen_content) {
    if (AllZero(memory.pixels + d.chunk->offset, needed - d.chunk->offset)) return false;
    c.seen_content = true;
  }
  return true;
}

void OnProcess(void* data) {
  auto& c = *static_cast<CastStream*>(data);
  bool fresh = false;
  while (pw_buffer* b = pw_stream_dequeue_buffer(c.stream)) {
    if (!CompleteFrame(c, b)) {
      pw_stream_queue_buffer(c.stream, b);
      continue;
    }
    if (c.newest != nullptr) pw_stream_queue_buffer(c.stream, c.newest);
    c.newest = b;
    c.serial = NextSerial();
    ++c.frames;
    fresh = true;
    Trace("frame", c.node);
  }
  if (fresh) Notify(c.owner->events.frame);
}

void OnAddBuffer(void* data, pw_buffer* b) {
  auto& c = *static_cast<CastStream*>(data);
  b->user_data = nullptr;
  const spa_buffer* buffer = b->buffer;
  if (buffer == nullptr || buffer->n_datas < 1 || buffer->datas[0].type != SPA_DATA_MemFd) return;
  auto mapping = std::make_unique<BufferMapping>(buffer->datas[0]);
  // Unmapped, the buffer is never read: CompleteFrame turns it away.
  if (mapping->pixels() == nullptr) return;
  b->user_data = mapping.get();
  c.mappings.push_back(std::move(mapping));
}

void OnRemoveBuffer(void* data, pw_buffer* b) {
  auto& c = *static_cast<CastStream*>(data);
  if (c.newest == b) c.newest = nullptr;
  if (b->user_data == nullptr) return;
  std::erase_if(c.mappings, [b](const auto& m) { return m.get() == b->user_data; });
  b->user_data = nullptr;
}

void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
  auto& c = *static_cast<CastStream*>(data);
  // Unconnected after connecting: the node went away (sharing stopped).
  if (state == PW_STREAM_STATE_UNCONNECTED)
    Notify(c.owner->events.ended, PipeWireStreams::End::kStopped);
  if (state == PW_STREAM_STATE_ERROR) Notify(c.owner->events.ended, PipeWireStreams::End::kFailed);
}

void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  auto& c = *static_cast<CastStream*>(data);
  if (param == nullptr || id != SPA_PARAM_Format) return;
  std::uint32_t media_type = 0, media_subtype = 0;
  if (spa_format_parse(param, &media_type, &media_subtype) < 0 ||
      media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw) {
    return;
  }
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  // A new format comes with new buffers: no frame of the old one is kept.
  c.format = info.format;
  c.size = QSize(static_cast<int>(info.size.width), static_cast<int>(info.size.height));
  c.newest = nullptr;
  c.seen_content = false;
  if (c.size.isEmpty() || c.size.width() > INT_MAX / 4) return;
  const int stride = c.size.width() * 4;
  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[2];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
      // One buffer stays in our hand; the compositor draws into the others.
      SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks,
      SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * c.size.height()),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[1] = static_cast<const spa_pod*>(
      spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                 SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                 SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
  pw_stream_update_params(c.stream, params, 2);
}

const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = OnStateChanged;
  e.param_changed = OnParamChanged;
  e.add_buffer = OnAddBuffer;
  e.remove_buffer = OnRemoveBuffer;
  e.process = OnProcess;
  return e;
}();

void OnCoreError(void* data, std::uint32_t id, int, int res, const char*) {
  // The connection to PipeWire itself failed: a broken pipe is the server
  // gone (ended, or restarting); anything else, the session failing on a
  // server still there.
  if (id == PW_ID_CORE) {
    Notify(static_cast<PipeWireState*>(data)->events.ended,
           res == -EPIPE ? PipeWireStreams::End::kConnectionLost : PipeWireStreams::End::kFailed);
  }
}

const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = OnCoreError;
  return e;
}();

void OnGlobalRemoved(void* data, std::uint32_t id) {
  // A monitor's node went away: the compositor stopped the cast (sharing
  // stopped from the desktop, the monitor unplugged). Our own stream only
  // waits, unlinked, so this is where the end shows.
  auto& s = *static_cast<PipeWireState*>(data);
  for (const auto& c : s.streams) {
    if (c->node == id) {
      Notify(s.events.ended, PipeWireStreams::End::kStopped);
      return;
    }
  }
}

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global_remove = OnGlobalRemoved;
  return e;
}();

bool ConnectStream(PipeWireState& s, CastStream& c) {
  c.owner = &s;
  c.stream = pw_stream_new(s.core, "Quenfold",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (c.stream == nullptr) return false;
  pw_stream_add_listener(c.stream, &c.listener, &kStreamEvents, &c);
  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle size_default = SPA_RECTANGLE(1920, 1080), size_min = SPA_RECTANGLE(1, 1),
                size_max = SPA_RECTANGLE(16384, 16384);
  spa_fraction rate_default = SPA_FRACTION(0, 1), rate_min = SPA_FRACTION(0, 1),
               rate_max = SPA_FRACTION(1000, 1);
  const spa_pod* params[1];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
      SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max)));
  // Without PW_STREAM_FLAG_MAP_BUFFERS: PipeWire's own mapping of a memfd
  // buffer may be unreadable (see BufferMapping).
  return pw_stream_connect(c.stream, PW_DIRECTION_INPUT, c.node, PW_STREAM_FLAG_AUTOCONNECT, params,
                           1) == 0;
}

// The buffer's pixels as an image, in the memory order each format names
// (screens are opaque: an alpha channel means nothing).
QImage FrameImage(const CastStream& c) {
  const spa_data& d = c.newest->buffer->datas[0];
  const uchar* pixels = ReadableOf(c.newest).pixels + d.chunk->offset;
  const bool rgb = c.format == SPA_VIDEO_FORMAT_RGBx || c.format == SPA_VIDEO_FORMAT_RGBA;
  return QImage(pixels, c.size.width(), c.size.height(),
                static_cast<qsizetype>(Stride(c, c.newest->buffer)),
                rgb ? QImage::Format_RGBX8888 : QImage::Format_RGB32);
}

}  // namespace

bool PipeWireStreams::Reachable() {
  pw_init(nullptr, nullptr);
  pw_loop* const loop = pw_loop_new(nullptr);
  if (loop == nullptr) return false;
  pw_context* const context = pw_context_new(loop, nullptr, 0);
  pw_core* const core = context != nullptr ? pw_context_connect(context, nullptr, 0) : nullptr;
  // A socket that takes the connection is not yet a server that serves it:
  // a round trip is.
  struct Sync {
    int seq = 0;
    bool done = false;
    bool failed = false;
  } sync;
  if (core != nullptr) {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = [](void* data, std::uint32_t id, int seq) {
      auto& s = *static_cast<Sync*>(data);
      if (id == PW_ID_CORE && seq == s.seq) s.done = true;
    };
    events.error = [](void* data, std::uint32_t id, int, int, const char*) {
      if (id == PW_ID_CORE) static_cast<Sync*>(data)->failed = true;
    };
    spa_hook listener{};
    pw_core_add_listener(core, &listener, &events, &sync);
    sync.seq = pw_core_sync(core, PW_ID_CORE, 0);
    pw_loop_enter(loop);
    auto ms = [] {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    };
    const long long until = ms() + 1000;
    while (!sync.done && !sync.failed && ms() < until) pw_loop_iterate(loop, 100);
    pw_loop_leave(loop);
    spa_hook_remove(&listener);
    pw_core_disconnect(core);
  }
  if (context != nullptr) pw_context_destroy(context);
  pw_loop_destroy(loop);
  return sync.done && !sync.failed;
}

std::unique_ptr<PipeWireStreams> PipeWireStreams::Connect(int fd,
                                                          const std::vector<std::uint32_t>& nodes,
                                                          Events events) {
  pw_init(nullptr, nullptr);
  std::unique_ptr<PipeWireStreams> cast(new PipeWireStreams(std::make_unique<PipeWireState>()));
  PipeWireState& s = *cast->s_;
  s.events = std::move(events);
  s.loop = pw_loop_new(nullptr);
  if (s.loop == nullptr) return nullptr;
  pw_loop_enter(s.loop);
  s.loop_notifier =
      std::make_unique<QSocketNotifier>(pw_loop_get_fd(s.loop), QSocketNotifier::Read);
  pw_loop* loop = s.loop;
  QObject::connect(s.loop_notifier.get(), &QSocketNotifier::activated,
                   [loop] { pw_loop_iterate(loop, 0); });
  s.context = pw_context_new(s.loop, nullptr, 0);
  if (s.context == nullptr) return nullptr;
  // PipeWire owns the descriptor it is given.
  s.core = pw_context_connect_fd(s.context, fcntl(fd, F_DUPFD_CLOEXEC, 3), nullptr, 0);
  if (s.core == nullptr) return nullptr;
  pw_core_add_listener(s.core, &s.core_listener, &kCoreEvents, &s);
  s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
  if (s.registry == nullptr) return nullptr;
  pw_registry_add_listener(s.registry, &s.registry_listener, &kRegistryEvents, &s);
  for (const std::uint32_t node : nodes) {
    s.streams.push_back(std::make_unique<CastStream>());
    s.streams.back()->node = node;
    if (!ConnectStream(s, *s.streams.back())) return nullptr;
  }
  return cast;
}

PipeWireStreams::PipeWireStreams(std::unique_ptr<PipeWireState> state) : s_(std::move(state)) {}

PipeWireStreams::~PipeWireStreams() {
  PipeWireState& s = *s_;
  for (auto& c : s.streams) {
    if (c->stream == nullptr) continue;
    spa_hook_remove(&c->listener);
    pw_stream_destroy(c->stream);
  }
  // With the listeners gone no buffer's removal is told: the program's own
  // mappings go with their streams, once PipeWire let go of the buffers.
  s.streams.clear();
  if (s.registry != nullptr) {
    spa_hook_remove(&s.registry_listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
  }
  if (s.core != nullptr) {
    spa_hook_remove(&s.core_listener);
    pw_core_disconnect(s.core);
  }
  if (s.context != nullptr) pw_context_destroy(s.context);
  s.loop_notifier.reset();
  if (s.loop != nullptr) {
    pw_loop_leave(s.loop);
    pw_loop_destroy(s.loop);
  }
}

void PipeWireStreams::Dispatch() { pw_loop_iterate(s_->loop, 0); }

bool PipeWireStreams::Fresh() const {
  for (const auto& c : s_->streams) {
    if (c->newest == nullptr || c->frames <= c->fresh_after) return false;
  }
  return true;
}

std::vector<StreamFrame> PipeWireStreams::Frames() const {
  std::vector<StreamFrame> frames;
  for (const auto& c : s_->streams) {
    if (c->newest == nullptr) {
      frames.push_back({});
    } else {
      frames.push_back({FrameImage(*c), c->serial});
    }
  }
  return frames;
}

void PipeWireStreams::Pause() {
  for (auto& c : s_->streams) {
    pw_stream_set_active(c->stream, false);
    Trace("rest", c->node);
  }
  s_->paused = true;
}

void PipeWireStreams::Resume() {
  for (auto& c : s_->streams) {
    // Buffers the compositor filled while the stream went to rest wait in the
    // queue: they show the screen as it was then.
    while (pw_buffer* b = pw_stream_dequeue_buffer(c->stream)) {
      pw_stream_queue_buffer(c->stream, b);
      Trace("stale", c->node);
    }
    c->fresh_after = c->frames;
    pw_stream_set_active(c->stream, true);
    Trace("resume", c->node);
  }
  s_->paused = false;
}

bool PipeWireStreams::paused() const { return s_->paused; }

}  // namespace quenfold
