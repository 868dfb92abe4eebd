// One picture of every monitor from the Wayland routes' frames (see qt_screen_canvas.h).
#include "platform/qt/qt_screen_canvas.h"

#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace quenfold {

namespace {

// The frame as the monitor shows it: the compositor hands out the monitor's
// buffer, which holds the layout's picture turned by the monitor's transform.
QTransform Undo(MonitorTransform transform) {
  QTransform undo;
  // Rotations go back the other way; a flipped transform is a mirror, its own inverse.
  switch (transform) {
    case MonitorTransform::k90:
      return undo.rotate(90);
    case MonitorTransform::k180:
      return undo.rotate(180);
    case MonitorTransform::k270:
      return undo.rotate(270);
    case MonitorTransform::kFlipped:
      return undo.scale(-1, 1);
    case MonitorTransform::kFlipped90:
      return undo.scale(-1, 1).rotate(90);
    case MonitorTransform::kFlipped180:
      return undo.scale(-1, 1).rotate(180);
    case MonitorTransform::kFlipped270:
      return undo.scale(-1, 1).rotate(270);
    case MonitorTransform::kNormal:
      break;
  }
  return undo;
}

bool Sideways(MonitorTransform transform) { return (static_cast<int>(transform) & 1) != 0; }

// The frame's size once turned as the monitor shows it.
QSize ShownSize(const ScreenFrame& f) {
  return Sideways(f.transform) ? f.image.size().transposed() : f.image.size();
}

int Round(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

QImage ScreenCanvas::Compose(const std::vector<ScreenFrame>& frames) {
  if (frames.empty()) return {};
  QRectF layout;
  double scale = 0;
  bool known = true;
  std::vector<Seen> seen;
  for (const ScreenFrame& f : frames) {
    if (f.image.isNull() || f.place.isEmpty()) return {};
    layout = layout.united(f.place);
    scale = std::max(scale, ShownSize(f).width() / f.place.width());
    known = known && f.serial != 0;
    seen.push_back({f.serial, f.place, f.transform, f.bottom_up, f.image.size()});
  }
  if (known && !last_.isNull() && seen == last_frames_) return last_;
  last_ = QImage();
  last_frames_.clear();

  const QSize size(Round(layout.width() * scale), Round(layout.height() * scale));
  if (size.isEmpty()) return {};
  auto target = [&](const ScreenFrame& f) {
    return QRect(QPoint(Round((f.place.x() - layout.x()) * scale),
                        Round((f.place.y() - layout.y()) * scale)),
                 QSize(Round(f.place.width() * scale), Round(f.place.height() * scale)));
  };

  // A lone frame as the picture would be: it is the picture.
  if (frames.size() == 1) {
    const ScreenFrame& f = frames[0];
    if (f.lends && f.transform == MonitorTransform::kNormal && !f.bottom_up &&
        f.image.format() == QImage::Format_RGB32 && f.image.size() == size) {
      return f.image;
    }
  }

  Kept* kept = pictures_.Next([&](const Kept& k) { return k.image.size() == size; },
                              [&] { return Kept{QImage(size, QImage::Format_RGB32)}; });
  if (kept == nullptr) return {};  // a layout too large to hold in memory
  QImage& picture = kept->image;
  const bool covered = std::any_of(frames.begin(), frames.end(), [&](const ScreenFrame& f) {
    return target(f).contains(picture.rect());
  });
  if (!covered) picture.fill(Qt::black);
  QPainter painter(&picture);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  for (const ScreenFrame& f : frames) {
    QImage shown = f.image;
    if (f.bottom_up) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 9, 0)
      shown = shown.flipped(Qt::Vertical);
#else
      shown = shown.mirrored(false, true);
#endif
    }
    if (f.transform != MonitorTransform::kNormal) shown = shown.transformed(Undo(f.transform));
    const QRect to = target(f);
    if (shown.size() == to.size()) {
      // Smoothing only where a frame is enlarged: an unscaled one is a plain copy of its rows.
      painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
      painter.drawImage(to.topLeft(), shown);
    } else {
      painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
      painter.drawImage(to, shown);
    }
  }
  painter.end();
  if (known) {
    last_ = picture;
    last_frames_ = std::move(seen);
  }
  return picture;
}

}  // namespace quenfold
