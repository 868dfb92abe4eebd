// A stored PNG (see qt_plain_png.h): the zlib stream is written by hand in
// stored blocks, so that the pixels are converted once, straight into the
// file's bytes, and libdeflate only sums them: its CRC-32 and Adler-32 use
// the processor's vector instructions, a sixth of zlib's time over a
// 1920x1080 screen (0.7 against 3.6 ms here).
#include "platform/qt/qt_plain_png.h"

#include <libdeflate.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quenfold {

namespace {

// The longest stored block deflate allows.
constexpr std::size_t kBlock = 65535;

std::uint8_t* Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
  return p + 4;
}

// A chunk's CRC covers its type and data, the four bytes before `end`.
std::uint8_t* EndChunk(std::uint8_t* type, std::uint8_t* end) {
  const std::uint32_t crc = libdeflate_crc32(0, type, static_cast<std::size_t>(end - type));
  return Put32(end, crc);
}

// Room after a row for the 16-byte stores of the last pixels' 12 bytes.
constexpr std::size_t kRowSlack = 16;

// Pixels [from, width) of a row of 32-bit pixels in B, G, R, X memory order as
// PNG's R, G, B.
void RgbPixels(const std::uint32_t* in, int from, int width, std::uint8_t* out) {
  out += 3 * static_cast<std::size_t>(from);
  for (int x = from; x < width; ++x) {
    const std::uint32_t v = in[x];
    out[0] = static_cast<std::uint8_t>(v >> 16);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v);
    out += 3;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step, one byte shuffle each: a fifth of the plain loop's time
// (about 0.4 against 2 ms a 1920x1080 screen here). Every x86-64 processor
// since 2006 has SSSE3; the plain loop stays for the others.
__attribute__((target("ssse3"))) void RgbRowShuffled(const std::uint32_t* in, int width,
                                                     std::uint8_t* out) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    // 16 bytes stored, 12 of them the pixels': the next step writes over
    // the rest, and the row has room after it.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * static_cast<std::size_t>(x)),
                     _mm_shuffle_epi8(four, order));
  }
  RgbPixels(in, x, width, out);
}
#endif

// One row as PNG's R, G, B after its filter byte (0: none).
void RgbRow(const std::uint32_t* in, int width, std::uint8_t* out) {
  *out++ = 0;
#if defined(__x86_64__) || defined(__i386__)
  static const bool shuffle = __builtin_cpu_supports("ssse3");
  if (shuffle) {
    RgbRowShuffled(in, width, out);
    return;
  }
#endif
  RgbPixels(in, 0, width, out);
}

}  // namespace

void PlainPng(const QImage& image, QByteArray& png) {
  if (image.isNull()) {
    png.clear();
    return;
  }
  const QImage pixels =
      image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
          ? image
          : image.convertToFormat(QImage::Format_RGB32);
  // A conversion with no memory left gives no picture: no bytes, so that the
  // toolkit's own encoder has its turn.
  if (pixels.isNull()) {
    png.clear();
    return;
  }
  const int width = pixels.width(), height = pixels.height();
  const std::size_t row = 1 + std::size_t{3} * static_cast<std::size_t>(width);
  const std::size_t raw = row * static_cast<std::size_t>(height);
  const std::size_t blocks = std::max<std::size_t>(1, (raw + kBlock - 1) / kBlock);
  const std::size_t stream = 2 + raw + 5 * blocks + 4;  // header, blocks, Adler-32
  // A chunk's length is 31 bits; the sums take 32-bit lengths.
  if (stream > INT_MAX - 64) {
    png.clear();
    return;
  }

  const auto size = static_cast<qsizetype>(8 + 25 + 12 + stream + 12);
  if (png.isDetached() && png.capacity() >= size) {
    png.resize(size);
  } else {
    png = QByteArray(size, Qt::Uninitialized);  // never a copy of a held one
  }
  auto* p = reinterpret_cast<std::uint8_t*>(png.data());
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::memcpy(p, kSignature, sizeof kSignature);
  p += sizeof kSignature;

  p = Put32(p, 13);
  std::uint8_t* type = p;
  std::memcpy(p, "IHDR", 4);
  p = Put32(Put32(p + 4, static_cast<std::uint32_t>(width)), static_cast<std::uint32_t>(height));
  *p++ = 8;  // bits a sample
  *p++ = 2;  // RGB
  *p++ = 0;  // deflate
  *p++ = 0;  // adaptive filtering, each row's filter byte 0
  *p++ = 0;  // not interlaced
  p = EndChunk(type, p);

  p = Put32(p, static_cast<std::uint32_t>(stream));
  type = p;
  std::memcpy(p, "IDAT", 4);
  p += 4;
  *p++ = 0x78;  // deflate, 32 KiB window
  *p++ = 0x01;  // fastest, no dictionary; 0x7801 is a multiple of 31
  std::vector<std::uint8_t> line(row + kRowSlack);
  std::uint32_t adler = 1;  // Adler-32 of nothing
  std::size_t left_in_block = 0, left = raw;
  for (int y = 0; y < height; ++y) {
    RgbRow(reinterpret_cast<const std::uint32_t*>(pixels.constScanLine(y)), width, line.data());
    adler = libdeflate_adler32(adler, line.data(), row);
    for (std::size_t done = 0; done < row;) {
      if (left_in_block == 0) {
        left_in_block = std::min(left, kBlock);
        *p++ = left == left_in_block ? 1 : 0;  // the last block, stored
        const auto len = static_cast<std::uint16_t>(left_in_block);
        const auto nlen = static_cast<std::uint16_t>(~len);
        *p++ = static_cast<std::uint8_t>(len);
        *p++ = static_cast<std::uint8_t>(len >> 8);
        *p++ = static_cast<std::uint8_t>(nlen);
        *p++ = static_cast<std::uint8_t>(nlen >> 8);
      }
      const std::size_t n = std::min(row - done, left_in_block);
      std::memcpy(p, line.data() + done, n);
      p += n;
      done += n;
      left_in_block -= n;
      left -= n;
    }
  }
  p = Put32(p, static_cast<std::uint32_t>(adler));
  p = EndChunk(type, p);

  p = Put32(p, 0);
  type = p;
  std::memcpy(p, "IEND", 4);
  p = EndChunk(type, p + 4);
  png.resize(static_cast<qsizetype>(p - reinterpret_cast<std::uint8_t*>(png.data())));
}

}  // namespace quenfold
