// The choice of screen source, once, from the session the program runs in.
#include "platform/qt/qt_screen_source.h"

namespace quenfold {

std::unique_ptr<ScreenSource> ChooseScreenSource() { return MakeX11ScreenSource(); }

}  // namespace quenfold
