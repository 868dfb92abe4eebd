#include "app/app.h"

#include <cstdlib>
#include <new>

namespace quenfold {

void App::Handle(Event event) {
  // The report's box runs the desktop's events while it waits; a tick or a
  // click there would go on capturing under it.
  if (ending_) return;
  try {
    switch (event) {
      case Event::kCommand1Click:
        form1_.Command1_Click();
        break;
      case Event::kCommand2Click:
        form1_.Command2_Click();
        break;
      case Event::kCommand3Click:
        form1_.Command3_Click();
        break;
      case Event::kCommand4Click:
        form1_.Command4_Click();
        break;
      case Event::kCommand5Click:
        form1_.Command5_Click();
        break;
      case Event::kTimer1Tick:
        form1_.Timer1_Timer();
        break;
      case Event::kHelpLoad:
        help_.Form_Load();
        break;
      case Event::kHelpClick:
        help_.Form_Click();
        break;
      case Event::kHelpText1Click:
        help_.Text1_Click();
        break;
    }
  } catch (const RuntimeError& error) {
    ReportRuntimeError(error);
  } catch (const std::bad_alloc&) {
    ReportRuntimeError(RuntimeError(kErrOutOfMemory));
  } catch (const std::exception&) {
    // Nothing the program throws may unwind into the desktop's own frames.
    ReportRuntimeError(RuntimeError(kErrInvalidCall));
  }
}

// An error that no trap caught: the report, then the end.
void App::ReportRuntimeError(const RuntimeError& error) {
  ending_ = true;
  desktop_.SetTimerInterval(0);
  desktop_.MessageBox(RuntimeErrorReport(error), BoxIcon::kError);
  desktop_.ProgramEnd(kExitAfterRuntimeError);
  std::abort();  // the desktop's end does not return, whatever a layer does
}

}  // namespace quenfold
