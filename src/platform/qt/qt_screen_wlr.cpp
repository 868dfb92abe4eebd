// The screen through wlr-screencopy (not built yet: no session offers it).
#include "platform/qt/qt_screen_source.h"

namespace quenfold {

std::unique_ptr<ScreenSource> MakeWlrScreenSource() { return nullptr; }

}  // namespace quenfold
