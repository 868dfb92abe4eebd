// What every floor shares: the least work one process can do for a
// whole-screen JPEG on one desktop's channel, and the tail that is the same
// on all of them.
#pragma once

#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <string>

namespace quenfold::bench {

// A floor of one desktop's channel (FloorShot for X11, WlrFloorShot for
// wlroots).
class Floor {
 public:
  virtual ~Floor() = default;
  virtual bool ok() const = 0;
  // One shot into the file at `path`; its size, or -1.
  virtual long Shoot(const std::string& path) = 0;
};

// The floor's tail: TurboJPEG encodes straight from the frame into an output
// buffer kept for every shot (quality 80, 4:2:0, as the program), then one
// plain write of the file.
class FloorJpeg {
 public:
  FloorJpeg() : encoder_(tjInitCompress()) {}
  ~FloorJpeg() {
    tjFree(jpeg_);
    if (encoder_ != nullptr) tjDestroy(encoder_);
  }
  FloorJpeg(const FloorJpeg&) = delete;
  FloorJpeg& operator=(const FloorJpeg&) = delete;

  bool ok() const { return encoder_ != nullptr; }

  // A BGRx frame, rows `stride` bytes apart, into the file at `path`; its
  // size, or -1.
  long Write(const unsigned char* pixels, int width, int stride, int height,
             const std::string& path) {
    // Made for the first frame, so that later shots neither allocate nor grow it.
    if (jpeg_ == nullptr) {
      capacity_ = tjBufSize(width, height, TJSAMP_420);
      jpeg_ = tjAlloc(static_cast<int>(capacity_));
      if (jpeg_ == nullptr) return -1;
    }
    unsigned long size = capacity_;
    if (tjCompress2(encoder_, pixels, width, stride, height, TJPF_BGRX, &jpeg_, &size, TJSAMP_420,
                    80, TJFLAG_NOREALLOC) != 0) {
      return -1;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    const bool written = ::write(fd, jpeg_, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return written ? static_cast<long>(size) : -1;
  }

 private:
  tjhandle encoder_ = nullptr;
  unsigned char* jpeg_ = nullptr;
  unsigned long capacity_ = 0;
};

}  // namespace quenfold::bench
