// The help window as designed: one multi-line text box holding the help text.
#pragma once

#include <string_view>

#include "base/window_design.h"

namespace quenfold {

// 29 lines, each ending in CR LF, every even line empty.
extern const std::string_view kHelpText;

extern const WindowDesign kHelpDesign;

}  // namespace quenfold
