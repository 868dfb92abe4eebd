// The floor a shot is measured against: the least work one process can do for
// a whole-screen JPEG on X11. One MIT-SHM segment kept for every shot, the
// server writes the screen into it, TurboJPEG encodes straight from it into a
// kept output buffer, one plain write of the file. Nothing else.
#pragma once

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace quenfold::bench {

// A floor of one desktop's channel (FloorShot here, WlrFloorShot for wlroots).
class Floor {
 public:
  virtual ~Floor() = default;
  virtual bool ok() const = 0;
  // One shot into the file at `path`; its size, or -1.
  virtual long Shoot(const std::string& path) = 0;
};

class FloorShot final : public Floor {
 public:
  // A connection of its own to $DISPLAY.
  FloorShot() {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = screen->root;
    width_ = screen->width_in_pixels;
    height_ = screen->height_in_pixels;
    size_ = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4;
    const int id = shmget(IPC_PRIVATE, size_, IPC_CREAT | 0600);
    if (id < 0) return;
    void* address = shmat(id, nullptr, 0);
    segment_ = xcb_generate_id(c_);
    xcb_generic_error_t* error = xcb_request_check(
        c_, xcb_shm_attach_checked(c_, segment_, static_cast<std::uint32_t>(id), 0));
    shmctl(id, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1) || error != nullptr) {
      std::free(error);
      return;
    }
    pixels_ = static_cast<unsigned char*>(address);
    encoder_ = tjInitCompress();
    capacity_ = tjBufSize(width_, height_, TJSAMP_420);
    jpeg_ = tjAlloc(static_cast<int>(capacity_));
  }
  ~FloorShot() override {
    tjFree(jpeg_);
    if (encoder_ != nullptr) tjDestroy(encoder_);
    if (pixels_ != nullptr) shmdt(pixels_);
    xcb_disconnect(c_);
  }
  FloorShot(const FloorShot&) = delete;
  FloorShot& operator=(const FloorShot&) = delete;

  bool ok() const override { return jpeg_ != nullptr && encoder_ != nullptr; }
  std::size_t frame_bytes() const { return size_; }

  long Shoot(const std::string& path) override {
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
        c_,
        xcb_shm_get_image(c_, root_, 0, 0, static_cast<std::uint16_t>(width_),
                          static_cast<std::uint16_t>(height_), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          segment_, 0),
        nullptr);
    if (reply == nullptr) return -1;
    std::free(reply);
    unsigned long size = capacity_;
    if (tjCompress2(encoder_, pixels_, width_, width_ * 4, height_, TJPF_BGRX, &jpeg_, &size,
                    TJSAMP_420, 80, TJFLAG_NOREALLOC) != 0) {
      return -1;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    const bool written = ::write(fd, jpeg_, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return written ? static_cast<long>(size) : -1;
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  int width_ = 0, height_ = 0;
  std::size_t size_ = 0;
  xcb_shm_seg_t segment_ = 0;
  unsigned char* pixels_ = nullptr;
  tjhandle encoder_ = nullptr;
  unsigned char* jpeg_ = nullptr;
  unsigned long capacity_ = 0;
};

}  // namespace quenfold::bench
