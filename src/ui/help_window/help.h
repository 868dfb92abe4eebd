// The help window's handlers: each of them hides the window.
#pragma once

#include "platform/desktop.h"

namespace quenfold {

class Help {
 public:
  explicit Help(Desktop& desktop) : desktop_(desktop) {}
  // Hides the window while it loads; it is shown right after, so this has no
  // visible effect.
  void Form_Load() { desktop_.HideHelp(); }
  void Form_Click() { desktop_.HideHelp(); }
  void Text1_Click() { desktop_.HideHelp(); }

 private:
  Desktop& desktop_;
};

}  // namespace quenfold
