#include "base/window_design.h"

#include <cmath>
#include <stdexcept>

namespace quenfold {

int TwipsToPixels(int twips, double dpi) {
  return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

const ControlDesign& FindControl(const WindowDesign& window, ControlId id) {
  for (const ControlDesign& c : window.controls) {
    if (c.id == id) return c;
  }
  throw std::out_of_range("no such control");
}

}  // namespace quenfold
