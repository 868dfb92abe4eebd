// The screen through the Screenshot portal (not built yet: no session offers it).
#include "platform/qt/qt_screen_source.h"

namespace quenfold {

std::unique_ptr<ScreenSource> MakeScreenshotPortalSource() { return nullptr; }

}  // namespace quenfold
