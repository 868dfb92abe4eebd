// The wlr-screencopy screen source on its own, in a headless sway session
// (scripts/with-sway.sh, whose output shows a plain background of #336699):
// what it takes, the buffers it keeps, a resized output, outputs plugged in,
// taken away and resized during shots, a compositor that goes away. The tests
// run in order; the last one ends the session's sway. WlrSourceLabwc runs on
// its own, in a headless labwc session.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// The outputs sway has, by name.
std::vector<std::string> OutputNames() {
  std::vector<std::string> names;
  FILE* list = ::popen("swaymsg -t get_outputs -p", "r");
  if (list == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, list) != nullptr) {
    char name[128];
    if (std::sscanf(line, "Output %127s", name) == 1) names.emplace_back(name);
  }
  ::pclose(list);
  return names;
}

// A headless output plugged in at the right of HEADLESS-1; its name.
std::string PlugOutput(const std::string& mode) {
  const std::vector<std::string> before = OutputNames();
  if (std::system("swaymsg create_output >/dev/null") != 0) return {};
  for (const std::string& name : OutputNames()) {
    if (std::find(before.begin(), before.end(), name) == before.end()) {
      Sway("output " + name + " resolution " + mode + " position 1920 0");
      return name;
    }
  }
  return {};
}

// Whether this sway can take a headless output away (1.8 and later).
bool CanUnplug() {
  FILE* version = ::popen("swaymsg -t get_version -p", "r");
  if (version == nullptr) return false;
  int major = 0, minor = 0;
  const bool read = std::fscanf(version, "sway version %d.%d", &major, &minor) == 2;
  ::pclose(version);
  return read && (major > 1 || (major == 1 && minor >= 8));
}

// The shot once the layout has settled: one under way while it changed may
// be of the old layout, or none, for a while on a loaded machine.
ScreenShot SettledShot(ScreenSource& source, QSize size) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  ScreenShot shot = source.Take();
  while ((shot.outcome != Outcome::kTaken || ImageOf(shot.picture).size() != size) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shot = source.Take();
  }
  return shot;
}

TEST_F(WlrSourceTest, OutputsPluggedInAndTakenAwayAreInAndOutOfTheNextShots) {
  ASSERT_NE(source_, nullptr);
  if (!CanUnplug()) GTEST_SKIP() << "this sway cannot unplug a headless output (sway 1.8 can)";
  const std::string name = PlugOutput("1280x720");
  ASSERT_FALSE(name.empty());
  const ScreenShot docked = SettledShot(*source_, QSize(3200, 1080));
  ASSERT_EQ(docked.outcome, Outcome::kTaken);
  EXPECT_TRUE(IsBackground(ImageOf(docked.picture).pixel(3199, 719)));
  EXPECT_EQ(ImageOf(docked.picture).pixel(3199, 1079), qRgb(0, 0, 0)) << "below the smaller output";
  // Switched off in the settings, then taken away: out of the next shots.
  // (Switched on again, a headless output of sway 1.10 on a loaded machine
  // failed every page flip and gave no frame at all: not tried here.)
  for (const char* change : {"disable", "unplug"}) {
    SCOPED_TRACE(change);
    Sway("output " + name + " " + change);
    const ScreenShot shot = SettledShot(*source_, QSize(1920, 1080));
    ASSERT_EQ(shot.outcome, Outcome::kTaken);
    EXPECT_EQ(ImageOf(shot.picture).size(), QSize(1920, 1080));
    EXPECT_TRUE(IsBackground(ImageOf(shot.picture).pixel(1919, 1079)));
  }
  // The shot of both, held over the changes, is as it was.
  EXPECT_EQ(ImageOf(docked.picture).size(), QSize(3200, 1080));
  EXPECT_TRUE(IsBackground(ImageOf(docked.picture).pixel(3199, 719)));
}

TEST_F(WlrSourceTest, OutputsComingAndGoingDuringShotsGiveNoWrongPicture) {
  ASSERT_NE(source_, nullptr);
  if (!CanUnplug()) GTEST_SKIP() << "this sway cannot unplug a headless output (sway 1.8 can)";
  // Outputs plugged in and taken away, one after another, while shots are
  // taken: each shot is of one layout or of none, never of an output gone.
  std::atomic<bool> done = false;
  std::thread churn([&] {
    for (int i = 0; i < 15; ++i) {
      const std::string name = PlugOutput("1280x720");
      if (name.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(30 * (i % 4)));
      [[maybe_unused]] const int ignored =
          std::system(("swaymsg output " + name + " unplug >/dev/null 2>&1").c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(20 * (i % 3)));
    }
    done = true;
  });
  int taken = 0;
  while (!done) {
    ScreenShot shot = source_->Take();
    if (shot.outcome != Outcome::kTaken) {
      EXPECT_EQ(shot.outcome, Outcome::kUnreadable);
      continue;
    }
    ++taken;
    const QImage& picture = ImageOf(shot.picture);
    // A new output comes at sway's own size for it (1920x1080), then at
    // 1280x720; on a loaded machine the next comes before the last has gone,
    // at the right of it.
    const bool known = picture.height() == 1080 && picture.width() >= 1920 &&
                       picture.width() <= 4 * 1920 && (picture.width() - 1920) % 640 == 0;
    EXPECT_TRUE(known) << picture.width() << "x" << picture.height();
    // An output just plugged in may still be black, before sway first drew
    // it: only the output that stays is known to show the background.
    if (known) {
      EXPECT_TRUE(IsBackground(picture.pixel(1919, 1079)));
    }
  }
  churn.join();
  EXPECT_GT(taken, 0);
  const ScreenShot after = SettledShot(*source_, QSize(1920, 1080));
  ASSERT_EQ(after.outcome, Outcome::kTaken);
  EXPECT_EQ(ImageOf(after.picture).size(), QSize(1920, 1080));
}

// A frame copied at an output's old size, then placed where the new size
// lies, made the whole picture larger: every output scaled up by 1.5
// (4800x1620 for a 3200x1080 layout).
TEST_F(WlrSourceTest, AnOutputResizedDuringShotsNeverStretchesThePicture) {
  ASSERT_NE(source_, nullptr);
  if (!CanUnplug()) GTEST_SKIP() << "this sway cannot unplug a headless output (sway 1.8 can)";
  const std::string name = PlugOutput("1280x720");
  ASSERT_FALSE(name.empty());
  ASSERT_EQ(SettledShot(*source_, QSize(3200, 1080)).outcome, Outcome::kTaken);
  std::atomic<bool> done = false;
  std::thread resize([&] {
    for (int i = 0; i < 40; ++i) {
      const char* mode = i % 2 == 0 ? "1920x1080" : "1280x720";
      [[maybe_unused]] const int ignored = std::system(
          ("swaymsg output " + name + " resolution " + mode + " >/dev/null 2>&1").c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * (i % 5)));
    }
    done = true;
  });
  int taken = 0;
  while (!done) {
    const ScreenShot shot = source_->Take();
    if (shot.outcome != Outcome::kTaken) {
      EXPECT_EQ(shot.outcome, Outcome::kUnreadable);
      continue;
    }
    ++taken;
    const QImage& picture = ImageOf(shot.picture);
    const bool known = picture.size() == QSize(3200, 1080) || picture.size() == QSize(3840, 1080);
    EXPECT_TRUE(known) << picture.width() << "x" << picture.height();
    if (known) {
      EXPECT_TRUE(IsBackground(picture.pixel(1919, 1079)));
    }
  }
  resize.join();
  EXPECT_GT(taken, 0);
  Sway("output " + name + " unplug");
  EXPECT_EQ(SettledShot(*source_, QSize(1920, 1080)).outcome, Outcome::kTaken);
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

// labwc 0.20 (scripts/with-labwc.sh) offering ext-image-copy-capture and
// withholding wlr-screencopy, as COSMIC offers the ext protocol alone: the
// screen comes all the same. Fault: only wlr-screencopy was known, and such a
// compositor gave no source at all.
TEST(WlrSourceLabwc, TakesTheScreenThroughTheStandardProtocolAlone) {
  const std::unique_ptr<ScreenSource> source = MakeWlrScreenSource();
  ASSERT_NE(source, nullptr);
  // swaybg draws the background a moment after the compositor starts.
  QImage picture;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    ScreenShot shot = source->Take();
    ASSERT_EQ(shot.outcome, Outcome::kTaken);
    picture = ImageOf(shot.picture).copy();
    if (IsBackground(picture.pixel(picture.width() - 1, picture.height() - 1)) ||
        std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(picture.size(), QSize(1280, 720));
  for (const QPoint p : {QPoint(0, 0), QPoint(1279, 0), QPoint(0, 719), QPoint(1279, 719)}) {
    EXPECT_TRUE(IsBackground(picture.pixel(p))) << p.x() << "," << p.y();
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
