// Start-up of the Linux program: the Qt application, the main window with
// its design values, and the event loop. Reads no command line, no file and
// no setting; nothing is kept for the next start.
#include <QApplication>
#include <QIcon>

#include "app/app.h"
#include "base/identity.h"
#include "base/jpeg_writer.h"
#include "platform/qt/qt_desktop.h"

int main(int argc, char** argv) {
  using namespace quenfold;
  // Where XWayland is there, the windows stay X11 ones even in a Wayland
  // session: only there do they open where the design puts them, with the
  // program's own icon, and a busy clipboard can be told from an empty one.
  // The screen comes from the compositor either way. A Wayland session
  // without XWayland has no X display to open: the windows are Wayland ones.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    const bool wayland_only =
        qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    qputenv("QT_QPA_PLATFORM", wayland_only ? "wayland" : "xcb");
  }
  QApplication::setApplicationName(QString::fromUtf8(kAppTitle.data(), kAppTitle.size()));
  QApplication::setApplicationVersion(QString::fromUtf8(kVersionText.data(), kVersionText.size()));
  // The name of the desktop entry that add-to-menu.sh writes: a Wayland
  // desktop (its dock, task bar and portals) knows the windows by it whether
  // the entry exists or not, and finds the program's name and icon in the
  // entry once it does.
  QApplication::setDesktopFileName(QString::fromUtf8(kAppId.data(), kAppId.size()));
  // The program reads no command line: the toolkit's own options
  // (-qwindowtitle, -qwindowgeometry, -style, -reverse…) would change the windows.
  int toolkit_argc = argc > 0 ? 1 : 0;
  QApplication application(toolkit_argc, argv);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon128.png")));
  // Closing the main window ends the program itself, help window or not.
  QApplication::setQuitOnLastWindowClosed(false);

  QtDesktop desktop;
  App app(desktop, &WriteJpegFile);
  desktop.CreateMainWindow(app);
  desktop.ShowMainWindow();
  application.exec();
  desktop.ProgramEnd(kExitNormal);
}
