// Presses keys on a GNOME session the way a person at its keyboard would,
// through mutter's remote-desktop input: the keys reach whichever window has
// the focus, Wayland or X11. A test uses it to answer the desktop's own
// dialogs. Reads one key a line from standard input: an X keysym in hex (ff09
// for Tab), or several joined by '+' (ffe9+73, Alt+S), pressed in that order
// and released in reverse; answers "ok" (or "error ...") when they are up;
// the remote-desktop session lasts as long as this process.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QString service = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
  QDBusInterface remote(service, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), service, bus);
  const QDBusReply<QDBusObjectPath> session = remote.call(QStringLiteral("CreateSession"));
  if (!session.isValid()) {
    std::fprintf(stderr, "no remote-desktop session: %s\n", qPrintable(session.error().message()));
    return 1;
  }
  QDBusInterface input(service, session.value().path(),
                       QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), bus);
  const QDBusMessage started = input.call(QStringLiteral("Start"));
  if (started.type() == QDBusMessage::ErrorMessage) {
    std::fprintf(stderr, "the session did not start: %s\n", qPrintable(started.errorMessage()));
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<uint> keys;
    std::istringstream parts(line);
    for (std::string part; std::getline(parts, part, '+');) {
      keys.push_back(static_cast<uint>(std::stoul(part, nullptr, 16)));
    }
    QString error;
    auto send = [&](uint keysym, bool pressed) {
      const QDBusMessage reply =
          input.call(QStringLiteral("NotifyKeyboardKeysym"), keysym, pressed);
      if (reply.type() == QDBusMessage::ErrorMessage && error.isEmpty()) {
        error = reply.errorMessage();
      }
    };
    for (const uint keysym : keys) send(keysym, true);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) send(*it, false);
    if (!error.isEmpty()) {
      std::printf("error %s\n", qPrintable(error));
    } else {
      std::puts("ok");
    }
    std::fflush(stdout);
  }
  input.call(QStringLiteral("Stop"));
  return 0;
}
