// Where the Linux layer's Print Screen stand-in gets the whole screen from.
//
// A source is a way to every monitor's pixels through one of the desktop's
// channels: the X server on X11, and on Wayland only what the compositor
// hands out. One is chosen at start-up from the session the program runs in.
// Naming, saving, the clipboard and the windows are not a source's business.
#pragma once

#include <QImage>
#include <memory>

namespace quenfold {

class ScreenSource {
 public:
  enum class Outcome {
    kTaken,       // the image holds the whole screen
    kRefused,     // the user or the desktop declined to hand the screen out
    kUnreadable,  // no screen at this moment (a stream that ended, a compositor
                  // restarting): the next shot asks again
  };
  struct Result {
    Outcome outcome = Outcome::kUnreadable;
    QImage image;  // Format_RGB32 or Format_ARGB32, only with kTaken
  };

  virtual ~ScreenSource() = default;
  // Blocks until the screen is taken or known to be unavailable; the toolkit's
  // events may run meanwhile (a first shot may wait for the user's answer).
  virtual Result Take() = 0;
};

// The source for the session this process runs in. Never one that would give
// black pictures: an X11 grab is chosen only where X11 is the real screen.
std::unique_ptr<ScreenSource> ChooseScreenSource();

// Each route, in its own file. A Wayland route answers null where the
// session does not offer its channel; none of them asks the user anything
// before the first shot.
std::unique_ptr<ScreenSource> MakeX11ScreenSource();
std::unique_ptr<ScreenSource> MakeWlrScreenSource();         // wlr-screencopy
std::unique_ptr<ScreenSource> MakeScreenCastSource();        // ScreenCast portal + PipeWire
std::unique_ptr<ScreenSource> MakeScreenshotPortalSource();  // Screenshot portal

}  // namespace quenfold
