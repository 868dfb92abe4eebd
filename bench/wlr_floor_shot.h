// The floor a shot is measured against on a wlroots compositor: the least
// work one process can do for a JPEG of one output through wlr-screencopy.
// One shared-memory buffer kept for every shot, the compositor copies the
// output into it, then the floor's tail (FloorJpeg). Nothing else: one
// output, no layout, no turned or y-inverted frames, XRGB8888/ARGB8888 only.
#pragma once

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "floor.h"
#include "floor_shot.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace quenfold::bench {

class WlrFloorShot final : public Floor {
 public:
  // A connection of its own to $WAYLAND_DISPLAY.
  WlrFloorShot() {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) return;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistry, this);
    wl_display_roundtrip(display_);
    found_ = shm_ != nullptr && manager_ != nullptr && output_ != nullptr;
  }
  ~WlrFloorShot() override {
    if (buffer_ != nullptr) wl_buffer_destroy(buffer_);
    if (pixels_ != nullptr) munmap(pixels_, size_);
    if (display_ != nullptr) wl_display_disconnect(display_);
  }

  bool ok() const override { return found_ && jpeg_.ok(); }

  long Shoot(const std::string& path) override {
    zwlr_screencopy_frame_v1* frame =
        zwlr_screencopy_manager_v1_capture_output(manager_, 0, output_);
    zwlr_screencopy_frame_v1_add_listener(frame, &kFrame, this);
    state_ = kWaiting;
    while (state_ == kWaiting) {
      if (wl_display_dispatch(display_) < 0) state_ = kFailed;
    }
    zwlr_screencopy_frame_v1_destroy(frame);
    if (state_ != kReady) return -1;
    return jpeg_.Write(pixels_, width_, stride_, height_, path);
  }

 private:
  enum State { kWaiting, kReady, kFailed };

  static void Global(void* data, wl_registry* r, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* self = static_cast<WlrFloorShot*>(data);
    if (std::strcmp(interface, wl_shm_interface.name) == 0) {
      self->shm_ = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
      self->version_ = version < 3 ? version : 3;
      self->manager_ = static_cast<zwlr_screencopy_manager_v1*>(
          wl_registry_bind(r, name, &zwlr_screencopy_manager_v1_interface, self->version_));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && self->output_ == nullptr) {
      self->output_ = static_cast<wl_output*>(wl_registry_bind(r, name, &wl_output_interface, 1));
    }
  }
  static void GlobalRemove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener kRegistry = {Global, GlobalRemove};

  static void Buffer(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t format,
                     std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
    auto* self = static_cast<WlrFloorShot*>(data);
    if (format != WL_SHM_FORMAT_XRGB8888 && format != WL_SHM_FORMAT_ARGB8888) {
      self->state_ = kFailed;
      return;
    }
    if (self->buffer_ == nullptr) self->MakeBuffer(format, width, height, stride);
    if (self->version_ < 3) zwlr_screencopy_frame_v1_copy(frame, self->buffer_);
  }
  static void BufferDone(void* data, zwlr_screencopy_frame_v1* frame) {
    auto* self = static_cast<WlrFloorShot*>(data);
    if (self->state_ == kWaiting) zwlr_screencopy_frame_v1_copy(frame, self->buffer_);
  }
  static void Flags(void*, zwlr_screencopy_frame_v1*, std::uint32_t) {}
  static void Ready(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                    std::uint32_t) {
    static_cast<WlrFloorShot*>(data)->state_ = kReady;
  }
  static void Failed(void* data, zwlr_screencopy_frame_v1*) {
    static_cast<WlrFloorShot*>(data)->state_ = kFailed;
  }
  static void Damage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
                     std::uint32_t) {}
  static void Dmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                     std::uint32_t) {}
  static constexpr zwlr_screencopy_frame_v1_listener kFrame = {Buffer, Flags,  Ready,     Failed,
                                                               Damage, Dmabuf, BufferDone};

  void MakeBuffer(std::uint32_t format, std::uint32_t width, std::uint32_t height,
                  std::uint32_t stride) {
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    stride_ = static_cast<int>(stride);
    size_ = static_cast<std::size_t>(stride) * height;
    const int fd = memfd_create("quenfold-floor", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size_)) != 0) return;
    pixels_ = static_cast<unsigned char*>(
        mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(size_));
    buffer_ = wl_shm_pool_create_buffer(pool, 0, width_, height_, stride_, format);
    wl_shm_pool_destroy(pool);
    ::close(fd);
  }

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_screencopy_manager_v1* manager_ = nullptr;
  std::uint32_t version_ = 1;
  wl_output* output_ = nullptr;
  bool found_ = false;  // the shared memory, the screencopy manager and an output
  wl_buffer* buffer_ = nullptr;
  State state_ = kWaiting;
  int width_ = 0, height_ = 0, stride_ = 0;
  std::size_t size_ = 0;
  unsigned char* pixels_ = nullptr;
  FloorJpeg jpeg_;
};

// The floor of the session this process runs in: wlr-screencopy where there
// is a Wayland compositor and no X display, MIT-SHM otherwise.
inline std::unique_ptr<Floor> MakeFloor() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display == nullptr || *display == 0) && wayland != nullptr && *wayland != 0) {
    return std::make_unique<WlrFloorShot>();
  }
  return std::make_unique<FloorShot>();
}

}  // namespace quenfold::bench
