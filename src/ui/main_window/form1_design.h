// The main window as designed.
#pragma once

#include "base/window_design.h"

namespace quenfold {

extern const WindowDesign kForm1Design;

}  // namespace quenfold
