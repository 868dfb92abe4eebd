// The JPEG writer on libjpeg-turbo (TurboJPEG API), for desktops whose
// pictures keep their pixels in memory. The encoder is fed straight from the
// picture's pixels, and the file is written beside its final name and renamed
// over it only once complete, so no reader ever sees a partial file and a
// failed write leaves nothing behind.
#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "capture/jpeg_writer.h"

namespace quenfold {

namespace {

// The encoder and its output buffer live as long as the program so that a
// shot allocates nothing; the program writes from one thread only.
struct Encoder {
  tjhandle handle = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long capacity = 0;
  ~Encoder() {
    tjFree(buffer);
    if (handle) tjDestroy(handle);
  }
};

bool WriteAll(int fd, const unsigned char* data, unsigned long size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<unsigned long>(n);
  }
  return true;
}

}  // namespace

bool WriteJpegFile(const Picture& picture, const std::filesystem::path& path,
                   std::uint8_t quality) {
  const Bitmap* bitmap = picture.bitmap();
  if (bitmap == nullptr) return false;
  const PixelView pixels = bitmap->pixels();
  if (!pixels) return false;

  static Encoder encoder;
  if (encoder.handle == nullptr) return false;
  const unsigned long needed = tjBufSize(pixels.width, pixels.height, TJSAMP_420);
  if (needed == static_cast<unsigned long>(-1)) return false;
  if (needed > encoder.capacity) {
    tjFree(encoder.buffer);
    encoder.buffer = tjAlloc(static_cast<int>(needed));
    encoder.capacity = encoder.buffer ? needed : 0;
    if (encoder.buffer == nullptr) return false;
  }
  unsigned long size = encoder.capacity;
  const int q = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
  if (tjCompress2(encoder.handle, pixels.data, pixels.width, static_cast<int>(pixels.stride),
                  pixels.height, TJPF_BGRX, &encoder.buffer, &size, TJSAMP_420, q,
                  TJFLAG_NOREALLOC) != 0) {
    return false;
  }

  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path;
  temp.replace_filename("." + path.filename().native() + "." + std::to_string(::getpid()) + "-" +
                        std::to_string(counter++) + ".part");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, encoder.buffer, size);
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace quenfold
