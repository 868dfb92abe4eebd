// Where the Linux layer gets the whole screen from.
//
// A source is a way to every monitor's pixels through one of the desktop's
// channels: the X server on X11, and on Wayland only what the compositor
// hands out. One is chosen at start-up from the session the program runs in.
// Naming, saving, the clipboard and the windows are not a source's business.
#pragma once

#include <memory>

#include "base/screen_shot.h"
#include "platform/qt/qt_image_bitmap.h"

namespace quenfold {

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // Blocks until the screen is taken or known to be unavailable; the toolkit's
  // events may run meanwhile (a first shot may wait for the user's answer).
  // A taken picture is an ImageBitmap (TakenImage).
  virtual ScreenShot Take() = 0;
  // The session was locked, or unlocked again: no shot is asked for while it
  // is locked, and a picture a source holds from before or during the lock is
  // not the screen after it.
  virtual void Locked(bool /*locked*/) {}
};

// The source for the session this process runs in. Never one that would give
// black pictures: an X11 grab is chosen only where X11 is the real screen.
std::unique_ptr<ScreenSource> ChooseScreenSource();

// Each route, in its own file. A Wayland route answers null where the
// session does not offer its channel; none of them asks the user anything
// before the first shot.
std::unique_ptr<ScreenSource> MakeX11ScreenSource();
std::unique_ptr<ScreenSource> MakeWlrScreenSource();   // ext-image-copy-capture, wlr-screencopy
std::unique_ptr<ScreenSource> MakeKWinScreenSource();  // KWin's ScreenShot2, if it answers us
std::unique_ptr<ScreenSource> MakeScreenCastSource();  // ScreenCast portal + PipeWire

// Which of the Screenshot portal's answers can be a person's no: a Cancel only
// before a shot has come through, a Deny the portal keeps at any time; any
// other failure passes the tick. Where the portal asks (all but kNever), a
// stored "ask" would put its question up at every tick: the program takes no
// shot through it then (see ScreenshotsAskEveryTime).
enum class PortalNo {
  kCancelOrEnd,  // the portal's own rule: a Cancel, or an interaction ended another way
  kCancelOnly,   // KDE from Plasma 6.4: it asks, and answers its own failures as "ended",
                 // as the portal answers a Deny it keeps: its permission store tells them apart
  kNever,        // KDE up to 6.3: it asks nothing, and answers its own failures as "cancelled"
};
std::unique_ptr<ScreenSource> MakeScreenshotPortalSource(PortalNo no = PortalNo::kCancelOrEnd);

// Whether the person has the portal ask before every screenshot of this
// program (an "ask" in its permission store, which KDE's App Permissions page
// can set): a question at every tick, which no one can answer every few
// seconds.
bool ScreenshotsAskEveryTime();

// Whether KWin offers its screenshot interface at all, to anyone: without it
// (KWin composited without OpenGL) KDE's portal has no screen to hand out either.
bool KWinOffersScreenShots();

}  // namespace quenfold
