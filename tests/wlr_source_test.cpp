// The wlr-screencopy screen source on its own, in a headless sway session
// (scripts/with-sway.sh, whose output shows a plain background of #336699):
// what it takes, the buffers it keeps, a resized output, a compositor that
// goes away. The tests run in order; the last one ends the session's sway.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/qt/qt_screen_source.h"

namespace quenfold {
namespace {

using Outcome = ScreenShot::Outcome;

void Sway(const std::string& command) {
  ASSERT_EQ(std::system(("swaymsg " + command + " >/dev/null").c_str()), 0) << command;
}

class WlrSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { source_ = MakeWlrScreenSource().release(); }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }
  static ScreenSource* source_;
};
ScreenSource* WlrSourceTest::source_ = nullptr;

bool IsBackground(QRgb pixel) {
  const QColor c(pixel);
  return std::abs(c.red() - 0x33) <= 2 && std::abs(c.green() - 0x66) <= 2 &&
         std::abs(c.blue() - 0x99) <= 2;
}

TEST_F(WlrSourceTest, TakesTheOutputAsTheCompositorShowsIt) {
  ASSERT_NE(source_, nullptr) << "sway offers wlr-screencopy";
  const ScreenShot shot = source_->Take();
  ASSERT_EQ(shot.outcome, Outcome::kTaken);
  EXPECT_EQ(ImageOf(shot.picture).size(), QSize(1920, 1080));
  EXPECT_EQ(ImageOf(shot.picture).format(), QImage::Format_RGB32);
  for (const QPoint p : {QPoint(0, 0), QPoint(1919, 0), QPoint(0, 1079), QPoint(1919, 1079)}) {
    EXPECT_TRUE(IsBackground(ImageOf(shot.picture).pixel(p))) << p.x() << "," << p.y();
  }
}

TEST_F(WlrSourceTest, TwoBuffersTakeTurnsWhileTheLastShotIsHeld) {
  ASSERT_NE(source_, nullptr);
  // As the program holds one shot (Picture1, the clipboard) while it takes the next.
  std::set<const uchar*> buffers;
  ScreenShot held = source_->Take();
  for (int i = 0; i < 10; ++i) {
    ScreenShot next = source_->Take();
    ASSERT_EQ(next.outcome, Outcome::kTaken);
    EXPECT_NE(ImageOf(next.picture).constBits(), ImageOf(held.picture).constBits())
        << "a held shot was written over";
    buffers.insert(ImageOf(next.picture).constBits());
    held = std::move(next);
  }
  EXPECT_LE(buffers.size(), 2u);
}

TEST_F(WlrSourceTest, AResizedOutputGivesShotsOfItsNewSize) {
  ASSERT_NE(source_, nullptr);
  const ScreenShot before = source_->Take();  // held over the change
  Sway("output HEADLESS-1 resolution 1280x720");
  ScreenShot shot = source_->Take();
  // A shot under way while the output changed may still be of the old size.
  if (shot.outcome != Outcome::kTaken || ImageOf(shot.picture).size() != QSize(1280, 720)) {
    shot = source_->Take();
  }
  Sway("output HEADLESS-1 resolution 1920x1080");
  ASSERT_EQ(shot.outcome, Outcome::kTaken);
  EXPECT_EQ(ImageOf(shot.picture).size(), QSize(1280, 720));
  EXPECT_TRUE(IsBackground(ImageOf(shot.picture).pixel(1279, 719)));
  EXPECT_EQ(ImageOf(before.picture).size(), QSize(1920, 1080)) << "the held shot is untouched";
  EXPECT_TRUE(IsBackground(ImageOf(before.picture).pixel(1919, 1079)));
}

// Last: it ends the session's compositor.
TEST_F(WlrSourceTest, ACompositorGoneMakesTheScreenUnreadable) {
  ASSERT_NE(source_, nullptr);
  ASSERT_EQ(source_->Take().outcome, Outcome::kTaken);
  // sway leaves without answering.
  [[maybe_unused]] const int ignored = std::system("swaymsg exit >/dev/null 2>&1");
  // The shot in hand when it went, and every one after it while none comes back.
  for (int i = 0; i < 3; ++i) {
    ScreenShot shot = source_->Take();
    if (i == 0 && shot.outcome == Outcome::kTaken) continue;  // taken before it left
    EXPECT_EQ(shot.outcome, Outcome::kUnreadable) << "shot " << i;
    EXPECT_TRUE(ImageOf(shot.picture).isNull());
  }
}

TEST(WlrSourceChoice, NoSourceWithoutACompositor) {
  const std::string saved = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  ::setenv("WAYLAND_DISPLAY", "quenfold-sway-nobody-listens", 1);
  EXPECT_EQ(MakeWlrScreenSource(), nullptr);
  ::setenv("WAYLAND_DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace quenfold
