// The clipboard's stored PNG, decoded again by the toolkit's PNG reader
// (libpng, which checks every chunk's CRC and the stream's Adler-32): the
// same pixels at any size, where rows and deflate's stored blocks meet in
// every way, from each pixel format a shot comes in.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>

#include "platform/qt/qt_plain_png.h"

// Under the address sanitizer an allocator that refuses a block over 64 MB,
// as one with no memory left would, and answers with none rather than ending.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

namespace quenfold {
namespace {

// Every pixel of its own colour, so that a byte in the wrong place shows.
QImage Pattern(int width, int height, QImage::Format format) {
  QImage image(width, height, format);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.setPixel(
          x, y,
          qRgba((x * 7 + y) & 0xff, (x ^ (y * 3)) & 0xff, (x + y * 13) & 0xff, (x * 5 + 1) & 0xff));
    }
  }
  return image;
}

TEST(PlainPngTest, DecodesToTheSamePixels) {
  const struct {
    const char* name;
    int width, height;
    QImage::Format format;
  } cases[] = {
      {"one pixel", 1, 1, QImage::Format_RGB32},
      {"a screen's rows, several to a block", 333, 200, QImage::Format_RGB32},
      // 90,001 bytes a row: a block ends inside every row.
      {"rows longer than a block", 30000, 3, QImage::Format_RGB32},
      // 7 bytes a row, 7 x 65535 in all: the last block exactly full.
      {"blocks exactly full", 2, 65535, QImage::Format_RGB32},
      // A portal's frame in R, G, B, X order goes through a conversion.
      {"R, G, B, X frames", 333, 17, QImage::Format_RGBX8888},
      // Screens are opaque: the alpha of an ARGB32 picture is left out.
      {"alpha left out", 64, 64, QImage::Format_ARGB32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage image = Pattern(c.width, c.height, c.format);
    QByteArray png;
    PlainPng(image, png);
    // Stored: the pixels' three bytes and a filter byte a row, and no more
    // than a few bytes a block beside them.
    const qsizetype raw = (1 + 3 * qsizetype{c.width}) * c.height;
    EXPECT_GE(png.size(), raw);
    EXPECT_LE(png.size(), raw + 5 * (raw / 65535 + 1) + 64);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(png, "PNG"));
    EXPECT_EQ(decoded.size(), image.size());
    EXPECT_TRUE(decoded.convertToFormat(QImage::Format_RGB888) ==
                image.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_RGB888));
  }
}

// The buffer is used again, but never one a reader still holds: the toolkit
// may still be handing the last shot's PNG out when the next is made. Each
// PNG after the first fits in the first's buffer, so that only the hold
// keeps it from being written over.
TEST(PlainPngTest, APngStillHeldIsLeftAlone) {
  const QImage first = Pattern(200, 300, QImage::Format_RGB32);
  const QImage second = Pattern(300, 200, QImage::Format_RGB32);  // 100 bytes fewer
  QImage third = first.copy();
  third.invertPixels();  // the first's size, other pixels
  QByteArray png;
  PlainPng(first, png);
  const char* const buffer = png.constData();
  PlainPng(second, png);
  EXPECT_EQ(png.constData(), buffer) << "a buffer nobody holds is used again";
  const QByteArray held = png;
  PlainPng(third, png);
  QImage decoded;
  ASSERT_TRUE(decoded.loadFromData(held, "PNG"));
  EXPECT_TRUE(decoded.convertToFormat(QImage::Format_RGB32) == second);
  ASSERT_TRUE(decoded.loadFromData(png, "PNG"));
  EXPECT_TRUE(decoded.convertToFormat(QImage::Format_RGB32) == third);
}

TEST(PlainPngTest, NoPictureGivesNoBytes) {
  QByteArray png("earlier");
  PlainPng(QImage(), png);
  EXPECT_TRUE(png.isEmpty());
}

// A fault fixed: a conversion that found no memory gave a PNG of 0x0 pixels
// whose IDAT was shorter than it said, and pasting then failed where the
// toolkit's encoder could still have made one.
TEST(PlainPngTest, AConversionWithNoMemoryGivesNoBytes) {
  QImage image(6000, 6000, QImage::Format_Mono);  // 4.5 MB; 144 MB as RGB32
  image.fill(1);
  if (!image.convertToFormat(QImage::Format_RGB32).isNull()) {
    GTEST_SKIP() << "the allocator here refuses no 144 MB block";
  }
  QByteArray png("earlier");
  PlainPng(image, png);
  EXPECT_TRUE(png.isEmpty());
}

}  // namespace
}  // namespace quenfold
