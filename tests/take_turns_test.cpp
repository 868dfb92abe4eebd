#include "base/take_turns.h"

#include <gtest/gtest.h>

#include <memory>

namespace quenfold {
namespace {

struct Frame {
  int size;
};
using Buffer = std::shared_ptr<Frame>;

class TakeTurnsTest : public ::testing::Test {
 protected:
  // The next buffer for a screen of `size`; counts what had to be made.
  Buffer Next(int size) {
    Buffer* b = pool.Next([&](const Buffer& f) { return f->size == size; },
                          [&] {
                            ++made;
                            return fail ? Buffer() : std::make_shared<Frame>(Frame{size});
                          });
    return b ? *b : Buffer();
  }

  TakeTurns<Buffer> pool;
  int made = 0;
  bool fail = false;
};

TEST_F(TakeTurnsTest, TwoHeldInTurnAreReusedWithoutMakingMore) {
  Buffer shown = Next(8);  // Picture1 holds the last shot while the next is taken
  for (int i = 0; i < 10; ++i) {
    Buffer next = Next(8);
    ASSERT_NE(next, shown) << "a held shot was handed out again";
    shown = next;
  }
  EXPECT_EQ(made, 2);
}

TEST_F(TakeTurnsTest, AHeldBufferIsNeverHandedOut) {
  // A shot kept longer than one turn (a slow paste, the encoder): both kept
  // buffers are held, so a third is made and the oldest is dropped from the
  // pool, not written into.
  Buffer a = Next(8), b = Next(8), c = Next(8);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_EQ(made, 3);
  EXPECT_EQ(pool.buffers().size(), 2u);
  const Frame* kept = b.get();
  a.reset();  // dropped from the pool: its memory goes with its last holder
  b.reset();  // still kept, and free again
  EXPECT_EQ(Next(8).get(), kept);
  EXPECT_EQ(made, 3);
}

TEST_F(TakeTurnsTest, AScreenOfAnotherSizeDropsTheBuffersThatNoLongerFit) {
  Buffer old = Next(8);
  Next(8);
  Buffer resized = Next(4);
  EXPECT_EQ(resized->size, 4);
  EXPECT_EQ(old->size, 8) << "a held shot of the old size is untouched";
  for (const Buffer& kept : pool.buffers()) EXPECT_EQ(kept->size, 4);
}

TEST_F(TakeTurnsTest, NoMemoryForABufferGivesNoneAndDropsNothing) {
  Buffer a = Next(8), b = Next(8);
  fail = true;
  EXPECT_EQ(Next(8), nullptr);  // both are held and none can be made
  EXPECT_EQ(pool.buffers().size(), 2u);
  a.reset();
  EXPECT_NE(Next(8), nullptr);  // a free one needs no memory
}

}  // namespace
}  // namespace quenfold
