// Whether nobody is at the screen: the session locked or its screensaver on,
// as the desktop announces it. A locked screen is no screen to photograph
// (what a compositor hands out then is its lock screen or black), so the
// layer reports it unreadable, as Windows does. Internal to platform/qt.
//
// Heard: logind's LockedHint for this program's session on the system bus
// (GNOME and KDE Plasma set it), and the screensaver interfaces desktops
// offer on the session bus (GNOME, KDE Plasma, Xfce, MATE, Cinnamon,
// light-locker), whose "active" is "the screensaver is on". Only signals and
// cached answers are read: asking is never a D-Bus round trip, and a bus or
// service that is absent or goes away announces nothing. A locker that
// announces nothing (swaylock, a bare X11 locker) leaves the screen to be
// photographed as it shows.
#pragma once

#include <functional>
#include <memory>

namespace quenfold {

struct LockWatchState;

class LockWatch {
 public:
  // Starts listening; the first answers come in from the event loop.
  // `changed` runs there whenever Locked() may have changed its answer.
  explicit LockWatch(std::function<void()> changed);
  ~LockWatch();
  LockWatch(const LockWatch&) = delete;
  LockWatch& operator=(const LockWatch&) = delete;

  // Whether some desktop service announces the session locked, as last heard.
  bool Locked() const;

 private:
  std::unique_ptr<LockWatchState> s_;
};

}  // namespace quenfold
