// Buffers that take turns from one shot to the next. A shot is handed out in
// its buffer, not copied out of it, and stays valid for as long as anyone
// holds it (the clipboard, Picture1, the encoder); the next shot goes into a
// buffer that nobody holds any more. The capture cycle holds one shot while
// it takes the next, so two kept buffers take turns and a shot allocates
// nothing. A held buffer is never written into.
//
// Whether a buffer is held elsewhere is asked of IsFree(const Buffer&), found
// next to the buffer's type: for a shared_ptr it is the pool's reference
// being the only one; a layer gives it for its own types.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace quenfold {

template <class T>
bool IsFree(const std::shared_ptr<T>& buffer) {
  return buffer.use_count() == 1;
}

template <class Buffer>
class TakeTurns {
 public:
  explicit TakeTurns(std::size_t kept = 2) : kept_(kept) {}

  // A kept buffer that nobody else holds and that `fits` accepts. Without one,
  // a buffer from `make` takes the place of those that no longer fit (a screen
  // of another size) and, when every kept one is held, of the one handed out
  // longest ago; a dropped buffer lives on in whoever holds it. Null when
  // `make` gives an empty buffer (no memory for it); nothing is dropped then.
  // The pointer is good until the next call.
  template <class Fits, class Make>
  Buffer* Next(Fits&& fits, Make&& make) {
    for (auto it = buffers_.begin(); it != buffers_.end(); ++it) {
      if (IsFree(*it) && fits(*it)) return MarkNewest(it);
    }
    Buffer made = make();
    if (!made) return nullptr;
    std::erase_if(buffers_, [&](const Buffer& b) { return !fits(b); });
    // Oldest first: the front is the buffer handed out longest ago.
    while (!buffers_.empty() && buffers_.size() >= kept_) buffers_.erase(buffers_.begin());
    buffers_.push_back(std::move(made));
    return &buffers_.back();
  }

  // The kept buffers, the one handed out longest ago first.
  const std::vector<Buffer>& buffers() const { return buffers_; }
  std::vector<Buffer>& buffers() { return buffers_; }
  void Clear() { buffers_.clear(); }

 private:
  Buffer* MarkNewest(typename std::vector<Buffer>::iterator it) {
    std::rotate(it, it + 1, buffers_.end());
    return &buffers_.back();
  }

  std::size_t kept_;
  std::vector<Buffer> buffers_;
};

}  // namespace quenfold
