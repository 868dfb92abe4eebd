// A window of one colour at a place of our choosing, for tests that look for
// it in a shot of the screen: no frame, no decoration, nothing the window
// manager moves. Prints "shown" once it is on the screen, then stays until
// killed. With a period in milliseconds it changes colour that often, between
// the colour and its opposite: a screen that never stands still.
// Usage: colour_window RRGGBB X Y WIDTH HEIGHT [PERIOD-MS]
#include <QApplication>
#include <QColor>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: %s RRGGBB X Y WIDTH HEIGHT [PERIOD-MS]\n", argv[0]);
    return 2;
  }
  int toolkit_argc = 1;
  QApplication application(toolkit_argc, argv);
  QWidget window(
      nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint);
  window.setAttribute(Qt::WA_ShowWithoutActivating);
  const QColor colour(QLatin1String("#") + QLatin1String(argv[1]));
  QPalette palette;
  palette.setColor(QPalette::Window, colour);
  window.setPalette(palette);
  QTimer blink;
  if (argc == 7) {
    QObject::connect(&blink, &QTimer::timeout, [&window, colour] {
      QPalette now = window.palette();
      const QColor shown = now.color(QPalette::Window);
      now.setColor(QPalette::Window,
                   shown == colour
                       ? QColor(255 - colour.red(), 255 - colour.green(), 255 - colour.blue())
                       : colour);
      window.setPalette(now);
    });
    blink.start(std::atoi(argv[6]));
  }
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
