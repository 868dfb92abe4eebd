// The canvas that puts the Wayland routes' frames into one picture, on
// frames made here: where each monitor lands, at what scale, turned which
// way, and the pictures it hands out without a copy.
#include <gtest/gtest.h>

#include <QPainter>
#include <set>
#include <utility>
#include <vector>

#include "platform/qt/qt_screen_canvas.h"

namespace quenfold {
namespace {

constexpr QRgb R = 0xffff0000, G = 0xff00ff00, B = 0xff0000ff, W = 0xffffffff, Y = 0xffffff00,
               K = 0xff000000;

// A frame's four quarters, as stored: top left, top right, bottom left, bottom right.
struct Quarters {
  QRgb tl, tr, bl, br;
};

QImage Stored(QSize size, Quarters q, QImage::Format format = QImage::Format_RGB32) {
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  const int w = size.width() / 2, h = size.height() / 2;
  p.fillRect(0, 0, w, h, QColor(q.tl));
  p.fillRect(w, 0, size.width() - w, h, QColor(q.tr));
  p.fillRect(0, h, w, size.height() - h, QColor(q.bl));
  p.fillRect(w, h, size.width() - w, size.height() - h, QColor(q.br));
  p.end();
  return image.convertToFormat(format);
}

ScreenFrame Frame(QRectF place, QSize size, Quarters q,
                  MonitorTransform transform = MonitorTransform::kNormal, bool bottom_up = false,
                  QImage::Format format = QImage::Format_RGB32) {
  ScreenFrame f;
  f.image = Stored(size, q, format);
  f.place = place;
  f.transform = transform;
  f.bottom_up = bottom_up;
  return f;
}

// Every case's monitors show red, green, blue and white quarters (or plain
// yellow); a frame stores them as its monitor hands them out.
constexpr Quarters kShown{R, G, B, W}, kYellow{Y, Y, Y, Y};

struct Case {
  const char* name;
  std::vector<ScreenFrame> frames;
  QSize picture;
  std::vector<std::pair<QPoint, QRgb>> expected;
};

// The centres of a 100x50 picture's quarters show red, green, blue, white.
std::vector<std::pair<QPoint, QRgb>> ShownAt(QRect r, std::vector<std::pair<QPoint, QRgb>> more) {
  const int x1 = r.x() + r.width() / 4, x2 = r.x() + 3 * r.width() / 4;
  const int y1 = r.y() + r.height() / 4, y2 = r.y() + 3 * r.height() / 4;
  more.insert(more.end(), {{{x1, y1}, R}, {{x2, y1}, G}, {{x1, y2}, B}, {{x2, y2}, W}});
  return more;
}

TEST(ScreenCanvas, PlacesEveryMonitorByTheLayout) {
  using T = MonitorTransform;
  const QSize wide(100, 50);
  const Case cases[] = {
      {"side by side, what no monitor covers black",
       {Frame({0, 0, 100, 50}, wide, kShown), Frame({100, 0, 60, 30}, {60, 30}, kYellow)},
       {160, 50},
       ShownAt({0, 0, 100, 50}, {{{130, 15}, Y}, {{130, 40}, K}, {{159, 49}, K}})},
      {"left of the origin",
       {Frame({-100, 0, 100, 50}, wide, kShown), Frame({0, 0, 100, 50}, wide, kYellow)},
       {200, 50},
       ShownAt({0, 0, 100, 50}, {{{150, 25}, Y}})},
      // The larger scale keeps every pixel of its monitor; the other is enlarged.
      {"scales 2 and 1",
       {Frame({0, 0, 100, 50}, {200, 100}, kShown), Frame({100, 0, 100, 50}, wide, kYellow)},
       {400, 100},
       ShownAt({0, 0, 200, 100}, {{{202, 2}, Y}, {{397, 97}, Y}})},
      {"scales 1.5 and 1",
       {Frame({0, 0, 100, 50}, {150, 75}, kShown), Frame({100, 0, 100, 50}, wide, kYellow)},
       {300, 75},
       ShownAt({0, 0, 150, 75}, {{{152, 2}, Y}, {{297, 72}, Y}})},
      {"scale 2 alone",
       {Frame({0, 0, 100, 50}, {200, 100}, kShown)},
       {200, 100},
       ShownAt({0, 0, 200, 100}, {})},
      // How a turned monitor stores the picture it shows, from the output
      // transform's definition: turned counter-clockwise, mirrored first.
      {"turned 90",
       {Frame({0, 0, 50, 100}, wide, {G, W, R, B}, T::k90)},
       {50, 100},
       ShownAt({0, 0, 50, 100}, {})},
      {"turned 180",
       {Frame({0, 0, 100, 50}, wide, {W, B, G, R}, T::k180)},
       {100, 50},
       ShownAt({0, 0, 100, 50}, {})},
      {"turned 270",
       {Frame({0, 0, 50, 100}, wide, {B, R, W, G}, T::k270)},
       {50, 100},
       ShownAt({0, 0, 50, 100}, {})},
      {"mirrored",
       {Frame({0, 0, 100, 50}, wide, {G, R, W, B}, T::kFlipped)},
       {100, 50},
       ShownAt({0, 0, 100, 50}, {})},
      {"mirrored and turned 90",
       {Frame({0, 0, 50, 100}, wide, {R, B, G, W}, T::kFlipped90)},
       {50, 100},
       ShownAt({0, 0, 50, 100}, {})},
      {"mirrored and turned 270",
       {Frame({0, 0, 50, 100}, wide, {W, G, B, R}, T::kFlipped270)},
       {50, 100},
       ShownAt({0, 0, 50, 100}, {})},
      {"turned 90 beside one that is not, at scale 2",
       {Frame({0, 0, 100, 50}, wide, kYellow), Frame({100, 0, 25, 50}, wide, {G, W, R, B}, T::k90)},
       {250, 100},
       ShownAt({200, 0, 50, 100}, {{{100, 50}, Y}})},
      {"bottom row first",
       {Frame({0, 0, 100, 50}, wide, {B, W, R, G}, T::kNormal, true)},
       {100, 50},
       ShownAt({0, 0, 100, 50}, {})},
      {"R, G, B, X in memory",
       {Frame({0, 0, 100, 50}, wide, kShown, T::kNormal, false, QImage::Format_RGBX8888)},
       {100, 50},
       ShownAt({0, 0, 100, 50}, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenCanvas canvas;
    const QImage picture = canvas.Compose(c.frames);
    ASSERT_EQ(picture.size(), c.picture);
    EXPECT_EQ(picture.format(), QImage::Format_RGB32);
    for (const auto& [at, colour] : c.expected) {
      EXPECT_EQ(picture.pixel(at), colour) << at.x() << "," << at.y();
    }
  }
}

TEST(ScreenCanvas, NoPictureWithoutAFrameOrOfAnEmptyOne) {
  ScreenCanvas canvas;
  EXPECT_TRUE(canvas.Compose({}).isNull());
  EXPECT_TRUE(canvas.Compose({Frame({0, 0, 100, 50}, {100, 50}, kShown), ScreenFrame{}}).isNull());
}

TEST(ScreenCanvas, ALoneFrameOfOurOwnMemoryIsThePictureItself) {
  ScreenCanvas canvas;
  ScreenFrame f = Frame({0, 0, 100, 50}, {100, 50}, kShown);
  f.lends = true;
  EXPECT_EQ(canvas.Compose({f}).constBits(), f.image.constBits());
  // A stream's buffer goes back to the stream after the shot: never handed out.
  f.lends = false;
  const QImage copied = canvas.Compose({f});
  EXPECT_NE(copied.constBits(), f.image.constBits());
  EXPECT_EQ(copied, f.image);
}

TEST(ScreenCanvas, FramesSeenBeforeGiveTheLastPictureAgain) {
  ScreenCanvas canvas;
  std::vector<ScreenFrame> frames = {Frame({0, 0, 100, 50}, {100, 50}, kShown),
                                     Frame({100, 0, 100, 50}, {100, 50}, kYellow)};
  frames[0].serial = 1;
  frames[1].serial = 2;
  const QImage first = canvas.Compose(frames);
  EXPECT_EQ(canvas.Compose(frames).constBits(), first.constBits()) << "a still screen is copied";
  // One monitor changed.
  frames[1] = Frame({100, 0, 100, 50}, {100, 50}, kShown);
  frames[1].serial = 3;
  const QImage changed = canvas.Compose(frames);
  EXPECT_EQ(changed.pixel(125, 12), R);
  EXPECT_EQ(first.pixel(125, 12), Y) << "the held picture is untouched";
  // Frames without a number are new every time.
  for (ScreenFrame& f : frames) f.serial = 0;
  const QImage unnumbered = canvas.Compose(frames);
  EXPECT_NE(canvas.Compose(frames).constBits(), unnumbered.constBits());
}

TEST(ScreenCanvas, TwoPicturesTakeTurnsWhileTheLastIsHeld) {
  // As the program holds one shot (Picture1, the clipboard) while it takes the next.
  ScreenCanvas canvas;
  std::set<const uchar*> pictures;
  QImage held;
  for (int i = 0; i < 10; ++i) {
    const Quarters shown = i % 2 == 0 ? kShown : kYellow;
    QImage next = canvas.Compose(
        {Frame({0, 0, 100, 50}, {100, 50}, shown), Frame({100, 0, 100, 50}, {100, 50}, shown)});
    ASSERT_FALSE(next.isNull());
    if (!held.isNull()) {
      EXPECT_NE(next.constBits(), held.constBits()) << "a held picture was written over";
      EXPECT_EQ(held.pixel(25, 12), i % 2 == 0 ? Y : R) << "a held picture was written over";
    }
    pictures.insert(next.constBits());
    held = std::move(next);
  }
  EXPECT_EQ(pictures.size(), 2u);
}

}  // namespace
}  // namespace quenfold
