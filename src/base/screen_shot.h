// What a desktop answers when asked for the whole screen: a value the capture
// cycle decides on. Where it comes from (an X server, a compositor's channel,
// a portal, BitBlt) is the layer's business; naming, saving, the clipboard and
// the windows are the cycle's.
#pragma once

#include <utility>

#include "base/picture.h"

namespace quenfold {

struct ScreenShot {
  enum class Outcome {
    kTaken,       // `picture` holds every monitor
    kRefused,     // the user or the desktop declined to hand the screen out
    kUnreadable,  // no screen at this moment (the session locked, a stream set
                  // up again, a compositor restarting): the next tick asks again
  };
  Outcome outcome = Outcome::kUnreadable;
  Picture picture;  // only with kTaken

  static ScreenShot Taken(Picture picture) { return {Outcome::kTaken, std::move(picture)}; }
  static ScreenShot Refused() { return {Outcome::kRefused, {}}; }
  static ScreenShot Unreadable() { return {Outcome::kUnreadable, {}}; }
};

}  // namespace quenfold
