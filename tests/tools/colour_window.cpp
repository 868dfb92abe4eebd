// A window of one colour at a place of our choosing, for tests that look for
// it in a shot of the screen: no frame, no decoration, nothing the window
// manager moves. Prints "shown" once it is on the screen, then stays until
// killed.
// Usage: colour_window RRGGBB X Y WIDTH HEIGHT
#include <QApplication>
#include <QColor>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s RRGGBB X Y WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  int toolkit_argc = 1;
  QApplication application(toolkit_argc, argv);
  QWidget window(
      nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint);
  window.setAttribute(Qt::WA_ShowWithoutActivating);
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(QLatin1String("#") + QLatin1String(argv[1])));
  window.setPalette(palette);
  window.setAutoFillBackground(true);
  const QRect place(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  window.setGeometry(place);
  window.show();
  // The first placement may be lost to the window's mapping.
  window.setGeometry(place);
  // Painted and handed to the compositor by the time the event loop idles.
  QTimer::singleShot(300, [] {
    std::puts("shown");
    std::fflush(stdout);
  });
  return application.exec();
}
