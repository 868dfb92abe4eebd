// The floor a shot is measured against: the least work one process can do for
// a whole-screen JPEG on X11. One MIT-SHM segment kept for every shot, the
// server writes the screen into it, then the floor's tail (FloorJpeg).
// Nothing else.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "floor.h"

namespace quenfold::bench {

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
  }
  ~FloorShot() override {
    if (pixels_ != nullptr) shmdt(pixels_);
    xcb_disconnect(c_);
  }
  FloorShot(const FloorShot&) = delete;
  FloorShot& operator=(const FloorShot&) = delete;

  bool ok() const override { return pixels_ != nullptr && jpeg_.ok(); }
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
    return jpeg_.Write(pixels_, width_, width_ * 4, height_, path);
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  int width_ = 0, height_ = 0;
  std::size_t size_ = 0;
  xcb_shm_seg_t segment_ = 0;
  unsigned char* pixels_ = nullptr;
  FloorJpeg jpeg_;
};

}  // namespace quenfold::bench
