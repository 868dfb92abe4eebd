// The help window object: made at the first Help, kept to the end. Its
// handlers each hide the window.
#pragma once

#include "base/desktop.h"

namespace quenfold {

class Help {
 public:
  explicit Help(Desktop& desktop) : desktop_(desktop) {}

  // Loads the window first where it is not loaded (after the close box too),
  // then shows it.
  void Show() {
    if (!desktop_.HelpLoaded()) {
      desktop_.LoadHelp();
      Form_Load();
    }
    desktop_.ShowHelp();
  }

  // Hides the window while it loads; it is shown right after, so this has no
  // visible effect.
  void Form_Load() { desktop_.HideHelp(); }
  void Form_Click() { desktop_.HideHelp(); }
  void Text1_Click() { desktop_.HideHelp(); }

 private:
  Desktop& desktop_;
};

}  // namespace quenfold
