// The photo-like screen (PhotoPixels) as a window under every other, for the
// hour's benchmark (bench/hour_bench.py) on desktops where the benchmark
// cannot set the background itself: an X server without a window manager,
// and Xwayland under mutter or KWin, whose own backgrounds are plain. The
// encoder then works on a desktop as hard as on a wallpaper, as it would in a
// night of shots. Prints "shown" once it is on the screen, then stays until
// killed. With a file name, writes the photo there as a PNG instead (sway
// takes it as the output's background).
//
//   quenfold_photo_window WIDTH HEIGHT [PNG]
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "bench_common.h"

namespace {

class Photo final : public QWidget {
 public:
  explicit Photo(QImage image)
      : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint |
                             Qt::WindowDoesNotAcceptFocus),
        image_(std::move(image)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, image_); }

 private:
  QImage image_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT [PNG]\n", argv[0]);
    return 2;
  }
  const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
  const std::vector<std::uint32_t> pixels = quenfold::bench::PhotoPixels(w, h);
  const QImage photo(reinterpret_cast<const uchar*>(pixels.data()), w, h, QImage::Format_RGB32);
  if (argc == 4) return photo.save(QFile::decodeName(argv[3]), "PNG") ? 0 : 1;
  int toolkit_argc = 1;
  QApplication application(toolkit_argc, argv);
  Photo window(photo.copy());
  const QRect place(0, 0, w, h);
  window.setGeometry(place);
  window.show();
  // The first placement may be lost to the window's mapping.
  window.setGeometry(place);
  // Painted and handed to the server by the time the event loop idles.
  QTimer::singleShot(300, [] {
    std::puts("shown");
    std::fflush(stdout);
  });
  return application.exec();
}
