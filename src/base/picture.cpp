#include "base/picture.h"

namespace quenfold {

MemoryBitmap::MemoryBitmap(int width, int height)
    : width_(width),
      height_(height),
      data_(new std::uint8_t[static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                             4]) {}

PixelView MemoryBitmap::pixels() const { return {data_.get(), width_, height_, stride()}; }

}  // namespace quenfold
