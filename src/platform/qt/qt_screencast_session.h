// A session of the ScreenCast portal (org.freedesktop.portal.ScreenCast):
// the D-Bus requests that open one (CreateSession, SelectSources, Start,
// OpenPipeWireRemote), the monitors it casts with their places on the
// desktop, the PipeWire remote they are cast on, and the portal's word that
// the session ended. Internal to platform/qt.
//
// Supports portal versions 1 and up: every monitor, several at once; the
// pointer left out where the portal offers it (version 2); the user's answer
// kept from run to run where the portal can (version 4): its restore token
// (qt_screencast_token.h) hands the answer to the next session.
#pragma once

#include <QPoint>
#include <QSize>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quenfold {

struct ScreenCastSessionState;

// A monitor cast in a session.
struct CastMonitor {
  std::uint32_t node = 0;          // its PipeWire node
  std::optional<QPoint> position;  // on the desktop, where the portal gives it
  std::optional<QSize> size;       // in the desktop's units, where the portal gives it
};

class ScreenCastSession {
 public:
  enum class Opened { kOpen, kRefused, kFailed };

  // The portal on the session bus; null where it casts no monitors. Asks
  // nothing of the user.
  static std::unique_ptr<ScreenCastSession> Offered();
  ~ScreenCastSession();
  ScreenCastSession(const ScreenCastSession&) = delete;
  ScreenCastSession& operator=(const ScreenCastSession&) = delete;

  // Opens a session; the desktop asks the user at its start, unless it
  // restores an earlier answer from the token. Refused: the answer to that
  // question was no (see IsRefusal); a kept answer is then forgotten, so
  // that no later run shares the screen against that no. Failed: the
  // desktop could not open one, the kept answer untouched.
  // `ended` is called when the portal closes the session from its side.
  Opened Open(std::function<void()> ended);
  // What the next Open hands the desktop after this session.
  enum class Next {
    kRestore,  // the answer kept: the desktop restores it without asking
    kAsk,      // the user stopped sharing: the kept answer is forgotten
  };
  // Closes the session, if one is open.
  void Close(Next next = Next::kRestore);
  bool open() const;
  // Whether the desktop closed the open session from its side (the portal's
  // word, as when the user stops sharing).
  bool closed_by_desktop() const;
  // Whether the portal the open session was opened with has left the bus
  // (ended, or started anew) since.
  bool portal_restarted() const;

  // The open session's monitors, and its PipeWire remote.
  const std::vector<CastMonitor>& monitors() const;
  int remote() const;

 private:
  explicit ScreenCastSession(std::unique_ptr<ScreenCastSessionState> state);
  std::unique_ptr<ScreenCastSessionState> s_;
};

}  // namespace quenfold
