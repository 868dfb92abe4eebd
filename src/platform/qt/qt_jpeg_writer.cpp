// The JPEG writer on libjpeg-turbo, for desktops whose pictures keep their
// pixels in memory. The encoder reads the picture's pixels in place and its
// output streams to the file through a small buffer, so a shot costs no
// memory of the file's size. The file is written unnamed in the target's
// folder and linked in only once complete, so no reader ever sees a partial
// file and a failed or interrupted write leaves nothing behind.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <string>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "base/jpeg_writer.h"

namespace quenfold {

namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void IgnoreJpegMessage(j_common_ptr) {}

// Only plain values live in this frame, so leaving it by longjmp is safe.
bool Encode(std::FILE* file, const PixelView& pixels, int quality) {
  jpeg_compress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = OnJpegError;
  errors.base.output_message = IgnoreJpegMessage;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(pixels.width);
  info.image_height = static_cast<JDIMENSION>(pixels.height);
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);  // YCbCr, 4:2:0, the accurate DCT
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  constexpr int kBatch = 16;
  JSAMPROW rows[kBatch];
  while (info.next_scanline < info.image_height) {
    int n = 0;
    for (; n < kBatch && info.next_scanline + static_cast<JDIMENSION>(n) < info.image_height; ++n) {
      rows[n] =
          const_cast<JSAMPROW>(pixels.data + static_cast<std::ptrdiff_t>(
                                                 info.next_scanline + static_cast<JDIMENSION>(n)) *
                                                 pixels.stride);
    }
    jpeg_write_scanlines(&info, rows, static_cast<JDIMENSION>(n));
  }
  jpeg_finish_compress(&info);  // a failed write of the last bytes raises here
  jpeg_destroy_compress(&info);
  return true;
}

std::filesystem::path HiddenName(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path hidden = path;
  hidden.replace_filename("." + path.filename().native() + "." + std::to_string(::getpid()) + "-" +
                          std::to_string(counter++) + ".part");
  return hidden;
}

// Gives the finished file the first free name of path, if_taken(path), …:
// `link` fails with EEXIST on a name that exists, whatever made it.
template <typename Link>
bool PlaceNew(std::filesystem::path name, const NextName& if_taken, Link link) {
  for (;;) {
    if (link(name) == 0) return true;
    if (errno != EEXIST) return false;
    name = if_taken(name);
  }
}

}  // namespace

bool WriteJpegFile(const Picture& picture, const std::filesystem::path& path, std::uint8_t quality,
                   const NextName& if_taken) {
  const Bitmap* bitmap = picture.bitmap();
  if (bitmap == nullptr) return false;
  const PixelView pixels = bitmap->pixels();
  if (!pixels) return false;

  // An unnamed file in the target's folder: until it is linked in, nothing of
  // it shows, and a program killed midway leaves nothing at all. Where the
  // filesystem has no unnamed files, a hidden name stands in. Readable by the
  // user alone, whatever the umask and wherever the folder is: a shot is a
  // picture of everything on the user's screen.
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::filesystem::path hidden;
  int fd = ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    hidden = HiddenName(path);
    fd = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    if (!hidden.empty()) ::unlink(hidden.c_str());
    return false;
  }
  // One buffer for the whole run; the encoder writes in pieces of 4 KiB.
  static char buffer[1 << 16];
  std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
  // The quality goes to the encoder as it came, as GDI+ gets it on Windows:
  // libjpeg itself reads 0 as 1 and anything above 100 as 100.
  bool ok = Encode(file, pixels, quality) && std::fflush(file) == 0;
  if (ok && hidden.empty()) {
    // The unnamed file takes a name through its /proc link.
    const std::string self = "/proc/self/fd/" + std::to_string(::fileno(file));
    if (if_taken) {
      ok = PlaceNew(path, if_taken, [&](const std::filesystem::path& name) {
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
      });
    } else {
      hidden = HiddenName(path);
      ok = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0 &&
           ::rename(hidden.c_str(), path.c_str()) == 0;
      if (ok) hidden.clear();
    }
  } else if (ok) {
    if (if_taken) {
      ok = PlaceNew(path, if_taken, [&](const std::filesystem::path& name) {
        return ::link(hidden.c_str(), name.c_str());
      });
    } else {
      ok = ::rename(hidden.c_str(), path.c_str()) == 0;
      if (ok) hidden.clear();
    }
  }
  ok = (std::fclose(file) == 0) && ok;
  if (!hidden.empty()) ::unlink(hidden.c_str());
  return ok;
}

}  // namespace quenfold
