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

using Outcome = ScreenSource::Outcome;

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
  const ScreenSource::Result shot = source_->Take();
  ASSERT_EQ(shot.outcome, Outcome::kTaken);
  EXPECT_EQ(shot.image.size(), QSize(1920, 1080));
  EXPECT_EQ(shot.image.format(), QImage::Format_RGB32);
  for (const QPoint p : {QPoint(0, 0), QPoint(1919, 0), QPoint(0, 1079), QPoint(1919, 1079)}) {
    EXPECT_TRUE(IsBackground(shot.image.pixel(p))) << p.x() << "," << p.y();
  }
}

TEST_F(WlrSourceTest, TwoBuffersTakeTurnsWhileTheLastShotIsHeld) {
  ASSERT_NE(source_, nullptr);
  // As the program holds one shot (Picture1, the clipboard) while it takes the next.
  std::set<const uchar*> buffers;
  ScreenSource::Result held = source_->Take();
  for (int i = 0; i < 10; ++i) {
    ScreenSource::Result next = source_->Take();
    ASSERT_EQ(next.outcome, Outcome::kTaken);
    EXPECT_NE(next.image.constBits(), held.image.constBits()) << "a held shot was written over";
    buffers.insert(next.image.constBits());
    held = std::move(next);
  }
  EXPECT_LE(buffers.size(), 2u);
}

TEST_F(WlrSourceTest, AResizedOutputGivesShotsOfItsNewSize) {
  ASSERT_NE(source_, nullptr);
  const ScreenSource::Result before = source_->Take();  // held over the change
  Sway("output HEADLESS-1 resolution 1280x720");
  ScreenSource::Result shot = source_->Take();
  // A shot under way while the output changed may still be of the old size.
  if (shot.outcome != Outcome::kTaken || shot.image.size() != QSize(1280, 720)) {
    shot = source_->Take();
  }
  Sway("output HEADLESS-1 resolution 1920x1080");
  ASSERT_EQ(shot.outcome, Outcome::kTaken);
  EXPECT_EQ(shot.image.size(), QSize(1280, 720));
  EXPECT_TRUE(IsBackground(shot.image.pixel(1279, 719)));
  EXPECT_EQ(before.image.size(), QSize(1920, 1080)) << "the held shot is untouched";
  EXPECT_TRUE(IsBackground(before.image.pixel(1919, 1079)));
}

// Last: it ends the session's compositor.
TEST_F(WlrSourceTest, ACompositorGoneMakesTheScreenUnreadable) {
  ASSERT_NE(source_, nullptr);
  ASSERT_EQ(source_->Take().outcome, Outcome::kTaken);
  // sway leaves without answering.
  [[maybe_unused]] const int ignored = std::system("swaymsg exit >/dev/null 2>&1");
  // The shot in hand when it went, and every one after it while none comes back.
  for (int i = 0; i < 3; ++i) {
    ScreenSource::Result shot = source_->Take();
    if (i == 0 && shot.outcome == Outcome::kTaken) continue;  // taken before it left
    EXPECT_EQ(shot.outcome, Outcome::kUnreadable) << "shot " << i;
    EXPECT_TRUE(shot.image.isNull());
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
