// The screen through the ScreenCast portal and PipeWire (not built yet: no session offers it).
#include "platform/qt/qt_screen_source.h"

namespace quenfold {

std::unique_ptr<ScreenSource> MakeScreenCastSource() { return nullptr; }

}  // namespace quenfold
