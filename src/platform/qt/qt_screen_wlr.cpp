// The screen on wlroots compositors (sway, Hyprland, river, Wayfire, labwc,
// COSMIC…): every output copied into shared memory, on a Wayland connection of
// our own (our windows may be on XWayland), through ext-image-copy-capture
// where the compositor offers it (the standard protocol, the only one COSMIC
// has) and wlr-screencopy otherwise (deprecated by wlroots 0.20, the only
// one niri and older compositors have); its place in the output layout from
// xdg-output; the canvas (qt_screen_canvas.h) puts the outputs into one
// picture, as the X11 root window holds every monitor. Nothing is asked of
// the user and no helper process runs.
//
// An ext-image-copy-capture session copies its first frame at once and any
// later one only once the screen changes, so each shot opens a session of
// its own for each output: a still screen gives its shot too.
//
// Supports the wl_shm formats wlroots hands out (32-bit XRGB/ARGB/XBGR/ABGR,
// 30-bit, 24-bit, RGB565), y-inverted frames, rotated and flipped outputs and
// scaled ones. Without xdg-output the layout comes from the outputs' own
// positions. The connection's state lives in one struct.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QImage>
#include <QRectF>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/take_turns.h"
#include "ext-image-capture-source-v1-client-protocol.h"
#include "ext-image-copy-capture-v1-client-protocol.h"
#include "platform/qt/qt_screen_canvas.h"
#include "platform/qt/qt_screen_source.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace quenfold {

namespace {

// A compositor that lets a frame wait longer than this is not drawing the
// output (switched off, being reconfigured): the tick passes without a shot.
constexpr int kFrameTimeoutMs = 2000;

// Memory an output is copied into. Our mapping goes with the last of its
// holders, the output's buffers and the shots that show it: a shot of one
// plain output is the copied memory itself, not a copy of it.
struct ShmMemory {
  void* data = MAP_FAILED;
  std::size_t size = 0;
  ~ShmMemory() {
    if (data != MAP_FAILED) ::munmap(data, size);
  }
};

struct DestroyBuffer {
  void operator()(wl_buffer* buffer) const { wl_buffer_destroy(buffer); }
};

// A buffer the compositor copies frames into. The compositor's side of it
// goes when the output stops keeping it, since no frame is copied into it
// after that; its memory lives on in the shots that show it.
struct ShmBuffer {
  std::shared_ptr<ShmMemory> memory;
  std::unique_ptr<wl_buffer, DestroyBuffer> buffer;
  std::uint32_t format = 0, width = 0, height = 0, stride = 0;
  explicit operator bool() const { return buffer != nullptr; }
  friend bool IsFree(const ShmBuffer& b) { return b.memory.use_count() == 1; }
};

struct WlrState;

enum class FrameState { kIdle, kWaiting, kReady, kFailed };

struct Output {
  WlrState* state = nullptr;
  std::uint32_t global = 0;
  std::uint32_t version = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  // From wl_output: where the layout falls back to without xdg-output.
  std::int32_t x = 0, y = 0, mode_width = 0, mode_height = 0, scale = 1;
  std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
  // From xdg-output: the output's place and size in the layout.
  bool has_logical_position = false, has_logical_size = false;
  std::int32_t logical_x = 0, logical_y = 0, logical_width = 0, logical_height = 0;
  // Kept between shots while the frame keeps its size and format.
  TakeTurns<ShmBuffer> buffers;

  // The shot under way: a wlr-screencopy frame, or an ext-image-copy-capture
  // session of the output's and its frame.
  zwlr_screencopy_frame_v1* frame = nullptr;
  ext_image_capture_source_v1* capture_source = nullptr;
  ext_image_copy_capture_session_v1* session = nullptr;
  ext_image_copy_capture_frame_v1* ext_frame = nullptr;
  std::optional<std::int32_t> frame_transform;  // the frame's own, where it says
  FrameState frame_state = FrameState::kIdle;
  bool has_shm = false;
  std::uint32_t shm_format = 0, shm_width = 0, shm_height = 0, shm_stride = 0;
  std::uint32_t flags = 0;
  ShmBuffer* target = nullptr;
};

struct WlrState {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_shm* shm = nullptr;
  zwlr_screencopy_manager_v1* screencopy = nullptr;
  std::uint32_t screencopy_version = 0;
  ext_output_image_capture_source_manager_v1* capture_sources = nullptr;
  ext_image_copy_capture_manager_v1* image_copy = nullptr;
  zxdg_output_manager_v1* xdg_output_manager = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;
  // An output taken away while its frame was being copied.
  bool output_vanished = false;
  // An output moved, resized or turned while its frame was being copied: the
  // frame may be of the old layout and the place of the new one.
  bool layout_moved = false;
  ScreenCanvas canvas;
};

// --- The pixel formats, as QImage reads them in memory.

std::optional<QImage::Format> ImageFormat(std::uint32_t shm_format) {
  switch (shm_format) {
    // Screens are opaque: an alpha channel in the frame means nothing.
    case WL_SHM_FORMAT_XRGB8888:
    case WL_SHM_FORMAT_ARGB8888:
      return QImage::Format_RGB32;
    case WL_SHM_FORMAT_XBGR8888:
    case WL_SHM_FORMAT_ABGR8888:
      return QImage::Format_RGBX8888;
    case WL_SHM_FORMAT_XRGB2101010:
    case WL_SHM_FORMAT_ARGB2101010:
      return QImage::Format_RGB30;
    case WL_SHM_FORMAT_XBGR2101010:
    case WL_SHM_FORMAT_ABGR2101010:
      return QImage::Format_BGR30;
    case WL_SHM_FORMAT_RGB888:
      return QImage::Format_BGR888;
    case WL_SHM_FORMAT_BGR888:
      return QImage::Format_RGB888;
    case WL_SHM_FORMAT_RGB565:
      return QImage::Format_RGB16;
    default:
      return std::nullopt;
  }
}

// --- Listeners.

// Keeps what the output says of itself, noting a change that comes while its
// frame is under way.
void Describe(Output& o, std::int32_t& field, std::int32_t value) {
  if (field != value && o.frame_state != FrameState::kIdle) o.state->layout_moved = true;
  field = value;
}

void OnFrameBuffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
                   std::uint32_t height, std::uint32_t stride);
void OnFrameFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  static_cast<Output*>(data)->flags = flags;
}
void OnFrameReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                  std::uint32_t) {
  static_cast<Output*>(data)->frame_state = FrameState::kReady;
}
void OnFrameFailed(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<Output*>(data)->frame_state = FrameState::kFailed;
}
void OnFrameDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
                   std::uint32_t) {}
void OnFrameDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void OnFrameBufferDone(void* data, zwlr_screencopy_frame_v1*);

constexpr zwlr_screencopy_frame_v1_listener kFrameListener = {
    OnFrameBuffer, OnFrameFlags,  OnFrameReady,      OnFrameFailed,
    OnFrameDamage, OnFrameDmabuf, OnFrameBufferDone,
};

void OnSessionBufferSize(void* data, ext_image_copy_capture_session_v1*, std::uint32_t width,
                         std::uint32_t height) {
  auto* o = static_cast<Output*>(data);
  o->shm_width = width;
  o->shm_height = height;
}
void OnSessionShmFormat(void* data, ext_image_copy_capture_session_v1*, std::uint32_t format);
void OnSessionDmabufDevice(void*, ext_image_copy_capture_session_v1*, wl_array*) {}
void OnSessionDmabufFormat(void*, ext_image_copy_capture_session_v1*, std::uint32_t, wl_array*) {}
void OnSessionDone(void* data, ext_image_copy_capture_session_v1*);
void OnSessionStopped(void* data, ext_image_copy_capture_session_v1*) {
  auto* o = static_cast<Output*>(data);
  if (o->frame_state == FrameState::kWaiting) o->frame_state = FrameState::kFailed;
}

constexpr ext_image_copy_capture_session_v1_listener kSessionListener = {
    OnSessionBufferSize,   OnSessionShmFormat, OnSessionDmabufDevice,
    OnSessionDmabufFormat, OnSessionDone,      OnSessionStopped,
};

void OnExtFrameTransform(void* data, ext_image_copy_capture_frame_v1*, std::uint32_t transform) {
  static_cast<Output*>(data)->frame_transform = static_cast<std::int32_t>(transform & 7);
}
void OnExtFrameDamage(void*, ext_image_copy_capture_frame_v1*, std::int32_t, std::int32_t,
                      std::int32_t, std::int32_t) {}
void OnExtFramePresentationTime(void*, ext_image_copy_capture_frame_v1*, std::uint32_t,
                                std::uint32_t, std::uint32_t) {}
void OnExtFrameReady(void* data, ext_image_copy_capture_frame_v1*) {
  static_cast<Output*>(data)->frame_state = FrameState::kReady;
}
void OnExtFrameFailed(void* data, ext_image_copy_capture_frame_v1*, std::uint32_t reason) {
  auto* o = static_cast<Output*>(data);
  o->frame_state = FrameState::kFailed;
  // The output changed its size or format after its session said them: a
  // monitor that changed, whose shot is taken again at once.
  if (reason == EXT_IMAGE_COPY_CAPTURE_FRAME_V1_FAILURE_REASON_BUFFER_CONSTRAINTS) {
    o->state->layout_moved = true;
  }
}

constexpr ext_image_copy_capture_frame_v1_listener kExtFrameListener = {
    OnExtFrameTransform, OnExtFrameDamage, OnExtFramePresentationTime,
    OnExtFrameReady,     OnExtFrameFailed,
};

void OnGeometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                std::int32_t, const char*, const char*, std::int32_t transform) {
  auto* o = static_cast<Output*>(data);
  Describe(*o, o->x, x);
  Describe(*o, o->y, y);
  Describe(*o, o->transform, transform);
}
void OnMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
            std::int32_t) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* o = static_cast<Output*>(data);
  Describe(*o, o->mode_width, width);
  Describe(*o, o->mode_height, height);
}
void OnOutputDone(void*, wl_output*) {}
void OnScale(void* data, wl_output*, std::int32_t factor) {
  auto* o = static_cast<Output*>(data);
  Describe(*o, o->scale, std::max(factor, 1));
}

// Bound at version 3: the name and description events never come.
constexpr wl_output_listener kOutputListener = {OnGeometry, OnMode,  OnOutputDone,
                                                OnScale,    nullptr, nullptr};

void OnLogicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* o = static_cast<Output*>(data);
  Describe(*o, o->logical_x, x);
  Describe(*o, o->logical_y, y);
  o->has_logical_position = true;
}
void OnLogicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto* o = static_cast<Output*>(data);
  Describe(*o, o->logical_width, width);
  Describe(*o, o->logical_height, height);
  o->has_logical_size = true;
}
void OnXdgDone(void*, zxdg_output_v1*) {}
void OnXdgName(void*, zxdg_output_v1*, const char*) {}
void OnXdgDescription(void*, zxdg_output_v1*, const char*) {}

constexpr zxdg_output_v1_listener kXdgOutputListener = {
    OnLogicalPosition, OnLogicalSize, OnXdgDone, OnXdgName, OnXdgDescription,
};

// --- Buffers, outputs and the connection.

// A new buffer of the frame's size and format; an empty one when the memory
// cannot be had.
ShmBuffer MakeBuffer(const Output& o) {
  const std::size_t size = static_cast<std::size_t>(o.shm_stride) * o.shm_height;
  if (size == 0 || size > static_cast<std::size_t>(INT32_MAX)) return {};
  const int fd = ::memfd_create("quenfold-screen", MFD_CLOEXEC);
  if (fd < 0) return {};
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    return {};
  }
  auto memory = std::make_shared<ShmMemory>();
  memory->data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  memory->size = size;
  if (memory->data == MAP_FAILED) {
    ::close(fd);
    return {};
  }
  wl_shm_pool* pool = wl_shm_create_pool(o.state->shm, fd, static_cast<std::int32_t>(size));
  ::close(fd);
  ShmBuffer b;
  b.memory = std::move(memory);
  b.buffer.reset(wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(o.shm_width),
                                           static_cast<std::int32_t>(o.shm_height),
                                           static_cast<std::int32_t>(o.shm_stride), o.shm_format));
  // The buffer keeps the pool's memory on the compositor's side.
  wl_shm_pool_destroy(pool);
  b.format = o.shm_format;
  b.width = o.shm_width;
  b.height = o.shm_height;
  b.stride = o.shm_stride;
  return b;
}

// A buffer of the frame's size and format that no shot shows, made when none
// is; null when the memory cannot be had.
ShmBuffer* BufferFor(Output& o) {
  return o.buffers.Next(
      [&](const ShmBuffer& b) {
        return b.format == o.shm_format && b.width == o.shm_width && b.height == o.shm_height &&
               b.stride == o.shm_stride;
      },
      [&] { return MakeBuffer(o); });
}

void CopyFrame(Output& o) {
  if (o.frame_state != FrameState::kWaiting || o.target != nullptr) return;
  const std::optional<QImage::Format> format = o.has_shm ? ImageFormat(o.shm_format) : std::nullopt;
  // A frame whose rows would not hold its width cannot be read.
  const std::uint64_t row =
      format ? std::uint64_t{o.shm_width} * QImage::toPixelFormat(*format).bitsPerPixel() / 8 : 0;
  if (!format || o.shm_width == 0 || o.shm_height == 0 || o.shm_stride < row) {
    o.frame_state = FrameState::kFailed;
    return;
  }
  o.target = BufferFor(o);
  if (o.target == nullptr) {
    o.frame_state = FrameState::kFailed;
    return;
  }
  zwlr_screencopy_frame_v1_copy(o.frame, o.target->buffer.get());
}

// The session's list of formats: a readable one, the plain 32-bit ones first
// (the cheapest to turn into a picture).
void OnSessionShmFormat(void* data, ext_image_copy_capture_session_v1*, std::uint32_t format) {
  auto* o = static_cast<Output*>(data);
  if (!ImageFormat(format)) return;
  const bool plain = format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888;
  if (!o->has_shm || plain) o->shm_format = format;
  o->has_shm = true;
}

// The session's constraints are all said: the frame is copied into a buffer
// of ours that meets them, its rows as long as its pixels need.
void OnSessionDone(void* data, ext_image_copy_capture_session_v1* session) {
  auto* o = static_cast<Output*>(data);
  if (o->frame_state != FrameState::kWaiting || o->ext_frame != nullptr) return;
  const std::optional<QImage::Format> format =
      o->has_shm ? ImageFormat(o->shm_format) : std::nullopt;
  if (!format || o->shm_width == 0 || o->shm_width > INT32_MAX / 4) {
    o->frame_state = FrameState::kFailed;
    return;
  }
  const std::uint64_t row =
      std::uint64_t{o->shm_width} * QImage::toPixelFormat(*format).bitsPerPixel() / 8;
  o->shm_stride = static_cast<std::uint32_t>((row + 3) / 4 * 4);
  o->target = BufferFor(*o);
  if (o->target == nullptr) {
    o->frame_state = FrameState::kFailed;
    return;
  }
  o->ext_frame = ext_image_copy_capture_session_v1_create_frame(session);
  ext_image_copy_capture_frame_v1_add_listener(o->ext_frame, &kExtFrameListener, o);
  ext_image_copy_capture_frame_v1_attach_buffer(o->ext_frame, o->target->buffer.get());
  ext_image_copy_capture_frame_v1_damage_buffer(o->ext_frame, 0, 0,
                                                static_cast<std::int32_t>(o->shm_width),
                                                static_cast<std::int32_t>(o->shm_height));
  ext_image_copy_capture_frame_v1_capture(o->ext_frame);
}

void OnFrameBuffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
                   std::uint32_t height, std::uint32_t stride) {
  auto* o = static_cast<Output*>(data);
  o->has_shm = true;
  o->shm_format = format;
  o->shm_width = width;
  o->shm_height = height;
  o->shm_stride = stride;
  // Before version 3 no list end follows: shared memory is the only kind.
  if (o->state->screencopy_version < 3) CopyFrame(*o);
}

void OnFrameBufferDone(void* data, zwlr_screencopy_frame_v1*) {
  CopyFrame(*static_cast<Output*>(data));
}

void EndFrame(Output& o) {
  if (o.frame != nullptr) zwlr_screencopy_frame_v1_destroy(o.frame);
  o.frame = nullptr;
  if (o.ext_frame != nullptr) ext_image_copy_capture_frame_v1_destroy(o.ext_frame);
  if (o.session != nullptr) ext_image_copy_capture_session_v1_destroy(o.session);
  if (o.capture_source != nullptr) ext_image_capture_source_v1_destroy(o.capture_source);
  o.ext_frame = nullptr;
  o.session = nullptr;
  o.capture_source = nullptr;
  o.frame_transform.reset();
  o.frame_state = FrameState::kIdle;
  o.target = nullptr;
  o.has_shm = false;
  o.flags = 0;
}

void DestroyOutput(Output& o) {
  EndFrame(o);
  o.buffers.Clear();
  if (o.xdg != nullptr) zxdg_output_v1_destroy(o.xdg);
  o.xdg = nullptr;
  if (o.output != nullptr) {
    if (o.version >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
      wl_output_release(o.output);
    } else {
      wl_output_destroy(o.output);
    }
  }
  o.output = nullptr;
}

void WatchLayout(WlrState& s, Output& o) {
  if (o.xdg != nullptr || s.xdg_output_manager == nullptr) return;
  o.xdg = zxdg_output_manager_v1_get_xdg_output(s.xdg_output_manager, o.output);
  zxdg_output_v1_add_listener(o.xdg, &kXdgOutputListener, &o);
}

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
  auto& s = *static_cast<WlrState*>(data);
  const std::string_view kind(interface);
  if (kind == wl_shm_interface.name) {
    s.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (kind == zwlr_screencopy_manager_v1_interface.name) {
    s.screencopy_version = std::min<std::uint32_t>(version, 3);
    s.screencopy = static_cast<zwlr_screencopy_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_screencopy_manager_v1_interface, s.screencopy_version));
  } else if (kind == ext_output_image_capture_source_manager_v1_interface.name) {
    s.capture_sources = static_cast<ext_output_image_capture_source_manager_v1*>(
        wl_registry_bind(registry, name, &ext_output_image_capture_source_manager_v1_interface, 1));
  } else if (kind == ext_image_copy_capture_manager_v1_interface.name) {
    s.image_copy = static_cast<ext_image_copy_capture_manager_v1*>(
        wl_registry_bind(registry, name, &ext_image_copy_capture_manager_v1_interface, 1));
  } else if (kind == zxdg_output_manager_v1_interface.name) {
    s.xdg_output_manager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
        registry, name, &zxdg_output_manager_v1_interface, std::min<std::uint32_t>(version, 3)));
    for (auto& o : s.outputs) WatchLayout(s, *o);
  } else if (kind == wl_output_interface.name) {
    auto o = std::make_unique<Output>();
    o->state = &s;
    o->global = name;
    o->version = std::min<std::uint32_t>(version, 3);
    o->output =
        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, o->version));
    wl_output_add_listener(o->output, &kOutputListener, o.get());
    WatchLayout(s, *o);
    s.outputs.push_back(std::move(o));
  }
}

void OnGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
  auto& s = *static_cast<WlrState*>(data);
  auto it = std::find_if(s.outputs.begin(), s.outputs.end(),
                         [&](const auto& o) { return o->global == name; });
  if (it == s.outputs.end()) return;
  if ((*it)->frame_state != FrameState::kIdle) s.output_vanished = true;
  DestroyOutput(**it);
  s.outputs.erase(it);
}

constexpr wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

void Disconnect(WlrState& s) {
  if (s.display == nullptr) return;
  for (auto& o : s.outputs) DestroyOutput(*o);
  s.outputs.clear();
  if (s.screencopy != nullptr) zwlr_screencopy_manager_v1_destroy(s.screencopy);
  if (s.image_copy != nullptr) ext_image_copy_capture_manager_v1_destroy(s.image_copy);
  if (s.capture_sources != nullptr)
    ext_output_image_capture_source_manager_v1_destroy(s.capture_sources);
  if (s.xdg_output_manager != nullptr) zxdg_output_manager_v1_destroy(s.xdg_output_manager);
  if (s.shm != nullptr) wl_shm_destroy(s.shm);
  if (s.registry != nullptr) wl_registry_destroy(s.registry);
  wl_display_disconnect(s.display);
  s.display = nullptr;
  s.registry = nullptr;
  s.shm = nullptr;
  s.screencopy = nullptr;
  s.image_copy = nullptr;
  s.capture_sources = nullptr;
  s.xdg_output_manager = nullptr;
}

// Whether the compositor offers the standard capture protocol, taken first.
bool OffersExt(const WlrState& s) {
  return s.capture_sources != nullptr && s.image_copy != nullptr;
}

// Connects and learns the outputs; false where there is no compositor or it
// offers no screen copy.
bool Connect(WlrState& s) {
  s.display = wl_display_connect(nullptr);
  if (s.display == nullptr) return false;
  s.registry = wl_display_get_registry(s.display);
  wl_registry_add_listener(s.registry, &kRegistryListener, &s);
  // The globals, then what each output says about itself.
  if (wl_display_roundtrip(s.display) < 0 || (s.screencopy == nullptr && !OffersExt(s)) ||
      s.shm == nullptr || wl_display_roundtrip(s.display) < 0) {
    Disconnect(s);
    return false;
  }
  return true;
}

// Runs the connection's events until `done` holds or the time is up; false
// when the connection broke or the time ran out.
template <typename Done>
bool DispatchUntil(WlrState& s, Done done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    while (wl_display_prepare_read(s.display) != 0) {
      if (wl_display_dispatch_pending(s.display) < 0) return false;
    }
    if (done()) {
      wl_display_cancel_read(s.display);
      break;
    }
    if (wl_display_flush(s.display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(s.display);
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd{wl_display_get_fd(s.display), POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&fd, 1, static_cast<int>(left.count())) : 0;
    if (ready <= 0) {
      wl_display_cancel_read(s.display);
      if (ready < 0 && errno == EINTR) continue;
      return false;
    }
    if (wl_display_read_events(s.display) < 0) return false;
    if (wl_display_dispatch_pending(s.display) < 0) return false;
  }
  return true;
}

// Runs the events that have come in, without waiting for more; false when
// the connection broke.
bool DrainEvents(WlrState& s) {
  while (wl_display_prepare_read(s.display) != 0) {
    if (wl_display_dispatch_pending(s.display) < 0) return false;
  }
  pollfd fd{wl_display_get_fd(s.display), POLLIN, 0};
  if (::poll(&fd, 1, 0) > 0) {
    if (wl_display_read_events(s.display) < 0) return false;
  } else {
    wl_display_cancel_read(s.display);
  }
  return wl_display_dispatch_pending(s.display) >= 0;
}

// Whether the output has said what its size is and, where the compositor
// keeps a layout, where it lies in it.
bool Described(const WlrState& s, const Output& o) {
  return o.mode_width > 0 &&
         (s.xdg_output_manager == nullptr || (o.has_logical_position && o.has_logical_size));
}

// --- The picture.

// The output's place in the layout: from xdg-output, else its own position
// and its frame's size at its scale.
QRectF Place(const Output& o) {
  if (o.has_logical_position && o.has_logical_size && o.logical_width > 0 && o.logical_height > 0) {
    return QRectF(o.logical_x, o.logical_y, o.logical_width, o.logical_height);
  }
  const bool sideways = (o.transform & 1) != 0;
  const double width = sideways ? o.shm_height : o.shm_width;
  const double height = sideways ? o.shm_width : o.shm_height;
  return QRectF(o.x, o.y, width / o.scale, height / o.scale);
}

// The frame as the output shows it: its memory as an image, without a copy.
ScreenFrame Frame(const Output& o) {
  const ShmBuffer& b = *o.target;
  ScreenFrame f;
  f.image =
      ImageOver(b.memory, b.memory->data, static_cast<int>(b.width), static_cast<int>(b.height),
                static_cast<qsizetype>(b.stride), *ImageFormat(b.format));
  f.place = Place(o);
  f.transform = static_cast<MonitorTransform>(o.frame_transform.value_or(o.transform) & 7);
  f.bottom_up = (o.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
  f.lends = true;
  return f;
}

QImage Compose(WlrState& s) {
  std::vector<ScreenFrame> frames;
  for (const auto& o : s.outputs) {
    if (o->frame_state == FrameState::kReady) frames.push_back(Frame(*o));
  }
  return s.canvas.Compose(frames);
}

class WlrScreenSource final : public ScreenSource {
 public:
  ~WlrScreenSource() override { Disconnect(s_); }

  bool Connected() { return Connect(s_); }

  ScreenShot Take() override {
    WlrState& s = s_;
    // A compositor that went away (or restarted) is looked for again.
    if (s.display == nullptr && !Connect(s)) return ScreenShot::Unreadable();
    QImage picture;
    // A shot spoilt by a monitor that went or changed is taken again at once,
    // of the layout as it is now, rather than losing the tick.
    for (int attempt = 0; attempt < 2; ++attempt) {
      s.output_vanished = false;
      s.layout_moved = false;
      picture = Shoot(s);
      for (auto& o : s.outputs) EndFrame(*o);
      if (s.display != nullptr && wl_display_get_error(s.display) != 0) Disconnect(s);
      if (s.display == nullptr || !(s.output_vanished || s.layout_moved)) break;
    }
    return TakenImage(std::move(picture));  // a null image: no screen
  }

 private:
  // The picture of every output; a null image when there is none.
  static QImage Shoot(WlrState& s) {
    // Monitors plugged in, taken away or moved since the last shot; a new one
    // is waited for until it has said where it is.
    if (!DrainEvents(s)) return {};
    for (int i = 0; i < 3 && std::any_of(s.outputs.begin(), s.outputs.end(),
                                         [&](const auto& o) { return !Described(s, *o); });
         ++i) {
      if (wl_display_roundtrip(s.display) < 0) return {};
    }
    if (s.outputs.empty()) return {};
    for (auto& o : s.outputs) {
      o->frame_state = FrameState::kWaiting;
      if (OffersExt(s)) {
        o->capture_source =
            ext_output_image_capture_source_manager_v1_create_source(s.capture_sources, o->output);
        o->session =
            ext_image_copy_capture_manager_v1_create_session(s.image_copy, o->capture_source, 0);
        ext_image_copy_capture_session_v1_add_listener(o->session, &kSessionListener, o.get());
      } else {
        o->frame = zwlr_screencopy_manager_v1_capture_output(s.screencopy, 0, o->output);
        zwlr_screencopy_frame_v1_add_listener(o->frame, &kFrameListener, o.get());
      }
    }
    const bool finished = DispatchUntil(
        s,
        [&] {
          return s.output_vanished ||
                 std::none_of(s.outputs.begin(), s.outputs.end(),
                              [](const auto& o) { return o->frame_state == FrameState::kWaiting; });
        },
        kFrameTimeoutMs);
    // A frame that failed or never came, or a monitor gone or changed midway:
    // the picture would lack a monitor, show a stale one, or put a frame of
    // the old layout at a place in the new one.
    if (!finished || s.output_vanished || s.layout_moved) return {};
    // An output that came during the shot has no frame: it is in the next one.
    for (const auto& o : s.outputs) {
      if (o->frame_state == FrameState::kWaiting || o->frame_state == FrameState::kFailed) {
        return {};
      }
    }
    return Compose(s);
  }

  WlrState s_;
};

}  // namespace

std::unique_ptr<ScreenSource> MakeWlrScreenSource() {
  auto source = std::make_unique<WlrScreenSource>();
  if (!source->Connected()) return nullptr;
  return source;
}

}  // namespace quenfold
