#include "app/app.h"

#include <cstdlib>
#include <exception>
#include <new>

namespace quenfold {

void App::Handle(Event event, ControlId source) {
  // The report's box runs the desktop's events while it waits; a tick or a
  // click there would go on capturing under it.
  if (ending_) return;
  // The capture cycle's event pump and its message box let the timer in; the
  // tick under way finishes first and a tick that falls meanwhile is dropped.
  if (event == Event::kTimer && in_tick_) return;
  try {
    Run(event, source);
  } catch (const RuntimeError& error) {
    ReportRuntimeError(error);
  } catch (const std::bad_alloc&) {
    ReportRuntimeError(RuntimeError(kErrOutOfMemory));
  } catch (const std::exception&) {
    // Nothing the program throws may unwind into the desktop's own frames.
    ReportRuntimeError(RuntimeError(kErrInvalidCall));
  }
}

void App::Run(Event event, ControlId source) {
  switch (event) {
    case Event::kTimer:
      if (source == ControlId::kTimer1) {
        struct InTick {
          bool& flag;
          explicit InTick(bool& f) : flag(f) { flag = true; }
          ~InTick() { flag = false; }
        } in_tick(in_tick_);
        form1_.Timer1_Timer();
      }
      return;
    case Event::kClose:
      // Closing the main window ends the program, the help window with it.
      if (source == ControlId::kForm1) desktop_.ProgramEnd(kExitNormal);
      return;
    case Event::kClick:
      break;
  }
  Help* help = form1_.help();
  switch (source) {
    case ControlId::kCommand1:
      return form1_.Command1_Click();
    case ControlId::kCommand2:
      return form1_.Command2_Click();
    case ControlId::kCommand3:
      return form1_.Command3_Click();
    case ControlId::kCommand4:
      return form1_.Command4_Click();
    case ControlId::kCommand5:
      return form1_.Command5_Click();
    case ControlId::kHelp:
      if (help != nullptr) help->Form_Click();
      return;
    case ControlId::kHelpText1:
      if (help != nullptr) help->Text1_Click();
      return;
    default:
      return;  // a control without a click handler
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
