// A bitmap image as a screen shot gives it and the picture area holds it.
// Copies share one immutable bitmap; a default Picture holds none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quenfold {

// 32-bit pixels in memory order B, G, R, X (the layout of a 24-bit-deep X
// screen and of a 32-bit device-independent bitmap), rows top to bottom.
struct PixelView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;  // bytes from one row to the next
  explicit operator bool() const { return data != nullptr && width > 0 && height > 0; }
};

// What a desktop layer puts behind a Picture.
class Bitmap {
 public:
  virtual ~Bitmap() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // The pixels, where the layer keeps them in memory; empty otherwise.
  virtual PixelView pixels() const { return {}; }
};

class Picture {
 public:
  Picture() = default;
  explicit Picture(std::shared_ptr<const Bitmap> bitmap) : bitmap_(std::move(bitmap)) {}

  // The bitmap shown, null when the picture holds none. A layer that made
  // the bitmap knows its type.
  const Bitmap* bitmap() const { return bitmap_.get(); }

 private:
  std::shared_ptr<const Bitmap> bitmap_;
};

// A bitmap whose pixels live in ordinary memory (the Linux layer's captures,
// the tests' fixtures).
class MemoryBitmap final : public Bitmap {
 public:
  MemoryBitmap(int width, int height);
  int width() const override { return width_; }
  int height() const override { return height_; }
  PixelView pixels() const override;
  std::uint8_t* mutable_data() { return data_.get(); }
  std::ptrdiff_t stride() const { return static_cast<std::ptrdiff_t>(width_) * 4; }

 private:
  int width_;
  int height_;
  std::unique_ptr<std::uint8_t[]> data_;
};

}  // namespace quenfold
