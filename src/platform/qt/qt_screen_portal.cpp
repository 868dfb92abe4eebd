// The screen through the ScreenCast portal and PipeWire: GNOME, KDE Plasma and
// any Wayland desktop whose portal casts monitors. The portal's session
// (qt_screencast_session.h) names the monitors and their places, PipeWire
// streams (qt_pipewire_stream.h) bring their frames, and the canvas
// (qt_screen_canvas.h) puts every monitor into one picture by its place.
//
// The user is asked at the first shot, never at start-up, and once ever where
// the desktop restores the answer from the session's token; the session lasts
// as long as the program does. A session that ends costs the shot it ends in,
// and the next shot opens a new one. Only the user's word asks again: the
// portal closing the session while PipeWire is still there, with no lock
// around it, is the user stopping the sharing. GNOME ends every cast when the
// session locks, PipeWire or the portal may restart, a stream may fail: none
// of it is anybody's answer, and the new session hands the kept answer over
// unasked. A session is opened only where the desktop can cast: not while the
// session is locked, not before PipeWire is back, and a desktop that failed
// to open one is asked less and less often. While the session is locked the
// streams rest: what they send then is the lock screen and a black frame, and
// the first shot after the lock waits for a frame drawn after it. The route's
// state lives in one struct.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRectF>
#include <QSize>
#include <QTimer>
#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/qt/qt_pipewire_stream.h"
#include "platform/qt/qt_screen_canvas.h"
#include "platform/qt/qt_screen_source.h"
#include "platform/qt/qt_screencast_session.h"

namespace quenfold {

namespace {

// How long a shot waits for a frame of every monitor: the first of a session
// or of a resumed stream comes 100-250 ms after connecting on a loaded
// machine. A shot that gets none in time is unreadable and the next one
// waits again.
constexpr int kFirstFrameWaitMs = 3000;
// How long after a session ends every word of why is waited for: PipeWire's
// (a stream stopped, the connection lost) and the portal's (the session
// closed) come on two channels, a moment apart. Usually over by the next
// tick.
constexpr int kEndSettlesMs = 1000;
// GNOME ends every cast as the session locks, unless it runs headless:
// logind's word of the lock came within 50 ms of the portal's, either first,
// and the screensaver's 0.5-0.7 s after it on a loaded machine. An end this
// close to a lock is the lock's; one that no lock follows within this time is
// the user's Stop (a Stop and a lock closer together than this pass for a
// lock).
constexpr int kLockMarginMs = 3000;
// After PipeWire was away, how long it must answer again before a session is
// asked for: a session opened before the compositor can reach it fails to
// restore, and the portal then drops the kept answer and asks.
constexpr int kPipeWireHoldsMs = 1000;
// How long PipeWire's silence to the program's own connection holds sessions
// back where it never answered in this run: it may serve the compositor on
// another socket than the program finds, and its silence then tells nothing.
constexpr int kPipeWireAwaitedMs = 60000;
// After the desktop failed to open a session (its portal or PipeWire not
// ready at login, or unable to cast), the next tries wait this long, the
// last for every try after it.
constexpr int kRetryAfterMs[] = {3000, 10000, 30000, 60000};
// Shots this far apart rest the streams as soon as a shot has its frames: a
// running stream has the compositor record a frame at every change of the
// screen, the shot's own (Picture1) included, where a resumed stream costs
// one frame at the next shot (mutter redraws the whole screen for it). Shots
// closer together keep the streams running, and they rest when no shot has
// come for this long.
constexpr int kPauseAfterMs = 1500;

struct ScreenCastRoute {
  std::unique_ptr<ScreenCastSession> session;
  std::unique_ptr<PipeWireStreams> streams;  // while the session is open
  ScreenCanvas canvas;
  // The session ended on the desktop's side, or a stream failed or lost
  // PipeWire: the next shot opens a new session.
  bool broken = false;
  QElapsedTimer broken_for;
  bool cast_stopped = false;     // the compositor stopped casting a monitor
  bool connection_lost = false;  // PipeWire itself went away meanwhile
  bool ended_by_lock = false;    // it ended while locked, or a lock came a moment after
  // PipeWire went away under a session: none is opened until it is back.
  bool pipewire_lost = false;
  bool pipewire_answered = false;  // to the program's own connection, in this run
  bool pipewire_unheard = false;   // never answered it for long: not asked any more
  QElapsedTimer pipewire_awaited;  // since it was first found away
  int failures = 0;                // sessions in a row the desktop failed to open
  QElapsedTimer failed_at;
  // Whether the streams may rest between shots. kwin and mutter draw the
  // whole monitor again when a stream resumes, so a still screen still gives
  // a frame from after the rest; a compositor that sent none in time sends
  // frames only on a change, and a frame from before the rest cannot be told
  // from the screen now. The streams then run for the rest of the run: from
  // the next change on, the newest frame is the screen.
  bool may_rest = true;
  // Each monitor's frame size at the session's first shot, the scale its
  // place was laid out at. A frame of another size is a monitor whose mode
  // changed under the session (KWin sends it at its new size; mutter scales
  // it into the first): its place and scale are stale.
  std::vector<QSize> laid_out;
  bool locked = false;            // the session is locked: no shot is due
  QEventLoop* waiting = nullptr;  // a shot waiting for frames
  QTimer pause;                   // runs out when no shot came for a while
  QElapsedTimer since_shot;       // since the last shot began
};

void Wake(ScreenCastRoute& r) {
  if (r.waiting != nullptr) r.waiting->quit();
}

void Break(ScreenCastRoute& r) {
  if (!r.broken) {
    r.broken_for.start();
    if (r.locked) r.ended_by_lock = true;
  }
  r.broken = true;
  Wake(r);
}

using Next = ScreenCastSession::Next;

void Close(ScreenCastRoute& r, Next next = Next::kRestore) {
  r.pause.stop();
  r.streams.reset();
  r.session->Close(next);
  r.broken = false;
  r.cast_stopped = false;
  r.connection_lost = false;
  r.ended_by_lock = false;
  r.laid_out.clear();
}

// Waits in the toolkit's event loop.
void Wait(qint64 ms) {
  if (ms <= 0) return;
  QEventLoop wait;
  QTimer::singleShot(static_cast<int>(ms), &wait, &QEventLoop::quit);
  wait.exec();
}

// Closes a session that ended, once every word of why had time to come;
// false while a lock may yet come that explains it. The user's Stop is the
// only end that asks again. The desktop's Stop closes the session and stops
// the compositor's streams while PipeWire and the portal stay, and no lock
// follows; PipeWire restarting takes our connection too, and a portal started
// anew knows nothing of the session. A stream that failed on its own is no
// word of anybody's.
bool CloseEnded(ScreenCastRoute& r) {
  // PipeWire gone is a fault whatever else comes: no need to hear more.
  Wait(r.connection_lost ? 0 : kEndSettlesMs - r.broken_for.elapsed());
  const bool stopped = (r.session->closed_by_desktop() || r.cast_stopped) && !r.connection_lost &&
                       !r.session->portal_restarted() && !r.ended_by_lock;
  if (stopped && r.broken_for.elapsed() < kLockMarginMs) return false;
  if (r.connection_lost) r.pipewire_lost = true;
  Close(r, stopped ? Next::kAsk : Next::kRestore);
  return true;
}

// Whether PipeWire can carry a cast: asked of the program's own connection
// before the first session (a program started at login may come before it)
// and after it went away; where it was away, it must still answer a moment
// later (a restart brings its session manager after it).
bool PipeWireReady(ScreenCastRoute& r) {
  const bool away = r.pipewire_lost || r.pipewire_awaited.isValid();
  if (r.pipewire_unheard || (r.pipewire_answered && !away)) return true;
  if (PipeWireStreams::Reachable()) {
    if (away) {
      Wait(kPipeWireHoldsMs);
      if (!PipeWireStreams::Reachable()) return false;
    }
    r.pipewire_answered = true;
    r.pipewire_lost = false;
    r.pipewire_awaited.invalidate();
    return true;
  }
  if (!r.pipewire_awaited.isValid()) r.pipewire_awaited.start();
  if (!r.pipewire_answered && r.pipewire_awaited.elapsed() >= kPipeWireAwaitedMs) {
    r.pipewire_unheard = true;
    return true;
  }
  return false;
}

// Whether a session may be asked for now.
bool MayOpen(ScreenCastRoute& r) {
  if (r.locked) return false;
  if (r.failures > 0) {
    const auto last = static_cast<int>(std::size(kRetryAfterMs)) - 1;
    if (r.failed_at.elapsed() < kRetryAfterMs[std::min(r.failures - 1, last)]) return false;
  }
  return PipeWireReady(r) && !r.locked;  // locked while it waited
}

using Opened = ScreenCastSession::Opened;

// The session and its streams; the desktop may ask the user first.
Opened Open(ScreenCastRoute& r) {
  const Opened opened = r.session->Open([&r] { Break(r); });
  if (opened != Opened::kOpen) return opened;
  std::vector<std::uint32_t> nodes;
  for (const CastMonitor& m : r.session->monitors()) nodes.push_back(m.node);
  PipeWireStreams::Events events;
  events.frame = [&r] { Wake(r); };
  events.ended = [&r](PipeWireStreams::End why) {
    if (why == PipeWireStreams::End::kConnectionLost) r.connection_lost = true;
    if (why == PipeWireStreams::End::kStopped) r.cast_stopped = true;
    Break(r);
  };
  r.streams = PipeWireStreams::Connect(r.session->remote(), nodes, std::move(events));
  return r.streams ? Opened::kOpen : Opened::kFailed;
}

// Each monitor's frame at its place: where the portal gives its position and
// size; at its frame's size where it gives only the position; monitors it
// gives no place for go side by side.
std::vector<ScreenFrame> Frames(const ScreenCastRoute& r) {
  const std::vector<StreamFrame> streamed = r.streams->Frames();
  const std::vector<CastMonitor>& monitors = r.session->monitors();
  std::vector<ScreenFrame> frames;
  double next_x = 0;
  for (std::size_t i = 0; i < streamed.size() && i < monitors.size(); ++i) {
    ScreenFrame f;
    f.image = streamed[i].image;
    f.serial = streamed[i].serial;
    const QSizeF size = monitors[i].size ? QSizeF(*monitors[i].size) : QSizeF(f.image.size());
    f.place =
        QRectF(monitors[i].position ? QPointF(*monitors[i].position) : QPointF(next_x, 0), size);
    next_x = std::max(next_x, f.place.right());
    frames.push_back(std::move(f));
  }
  return frames;
}

class ScreenCastSource final : public ScreenSource {
 public:
  explicit ScreenCastSource(std::unique_ptr<ScreenCastSession> session) {
    r_.session = std::move(session);
    r_.pause.setSingleShot(true);
    r_.pause.setInterval(kPauseAfterMs);
    QObject::connect(&r_.pause, &QTimer::timeout, [this] {
      if (r_.streams) r_.streams->Pause();
    });
  }
  ~ScreenCastSource() override { Close(r_); }
  ScreenCastSource(const ScreenCastSource&) = delete;
  ScreenCastSource& operator=(const ScreenCastSource&) = delete;

  ScreenShot Take() override {
    ScreenCastRoute& r = r_;
    if (r.broken && !CloseEnded(r)) return ScreenShot::Unreadable();
    if (!r.streams) {
      if (!MayOpen(r)) return ScreenShot::Unreadable();
      const Opened opened = Open(r);
      if (opened != Opened::kOpen) {
        Close(r);
        if (opened == Opened::kRefused) return ScreenShot::Refused();
        ++r.failures;
        r.failed_at.start();
        return ScreenShot::Unreadable();
      }
      r.failures = 0;
    }
    // A shot long after the last one is taken as one of many as far apart.
    const bool far_apart = !r.since_shot.isValid() || r.since_shot.elapsed() >= kPauseAfterMs;
    r.since_shot.start();
    r.streams->Dispatch();  // what came since the last event
    const bool resumed = r.streams->paused();
    if (resumed) r.streams->Resume();
    if (!r.broken && !r.streams->Fresh()) {
      QEventLoop wait;
      QTimer bound;
      bound.setSingleShot(true);
      QObject::connect(&bound, &QTimer::timeout, &wait, &QEventLoop::quit);
      bound.start(kFirstFrameWaitMs);
      r.waiting = &wait;
      while (!r.broken && !r.locked && !r.streams->Fresh() && bound.isActive()) wait.exec();
      r.waiting = nullptr;
    }
    // Ended while it waited: the next shot, a moment later, knows why.
    if (r.broken) return ScreenShot::Unreadable();
    if (r.locked) return ScreenShot::Unreadable();  // locked while it waited
    if (resumed && !r.streams->Fresh()) r.may_rest = false;
    if (!r.streams->Fresh()) {
      if (r.may_rest) r.pause.start();
      return ScreenShot::Unreadable();
    }
    const std::vector<ScreenFrame> frames = Frames(r);
    std::vector<QSize> sizes;
    for (const ScreenFrame& f : frames) sizes.push_back(f.image.size());
    if (r.laid_out.empty()) r.laid_out = sizes;
    if (sizes != r.laid_out) {
      // Never a stretched picture: the tick passes, and the next shot's
      // session is laid out as the monitors are now, asking nothing.
      Close(r);
      return ScreenShot::Unreadable();
    }
    QImage screen = r.canvas.Compose(frames);  // a null image: no screen
    // Rested before the shot changes the screen (Picture1 shows it next), so
    // that the compositor records nothing more until the next shot resumes.
    if (r.may_rest && far_apart) {
      r.pause.stop();
      r.streams->Pause();
    } else if (r.may_rest) {
      r.pause.start();
    }
    return TakenImage(std::move(screen));
  }

  // GNOME's stream of a locked screen brings a few frames of the lock screen,
  // one black frame, then nothing until the unlock: with the streams running,
  // the first shot after the lock would save the black one. Resting streams
  // send nothing, and the first shot after the lock resumes them, which waits
  // for a frame of the screen as it is then (on a compositor that draws
  // nothing for a resumed stream, the first frame of the next change).
  void Locked(bool locked) override {
    ScreenCastRoute& r = r_;
    r.locked = locked;
    if (!locked) return;
    if (r.broken && r.broken_for.elapsed() <= kLockMarginMs) r.ended_by_lock = true;
    r.pause.stop();
    if (r.streams && !r.streams->paused()) r.streams->Pause();
    Wake(r);
  }

 private:
  ScreenCastRoute r_;
};

}  // namespace

std::unique_ptr<ScreenSource> MakeScreenCastSource() {
  auto session = ScreenCastSession::Offered();
  if (!session) return nullptr;
  return std::make_unique<ScreenCastSource>(std::move(session));
}

}  // namespace quenfold
