/*
 * Connects the main window's buttons and timer to the desktop. The interval field is the shared
 * state: Start rewrites it within bounds before arming the timer from it, and Stop writes "0". The
 * help window object is created on the first Help click and reused after that.
 */
#include "ui/main_window/form1.h"

#include "capture/capture_cycle.h"
#include "capture/field_number.h"

namespace quenfold {

void Form1::Command1_Click() {
  // An empty, non-numeric or zero field becomes "3". For example, "", "abc" and "0" all restart
  // with a 3-second interval.
  if (FieldNumber(desktop_.Text(ControlId::kText1)) == 0) desktop_.SetText(ControlId::kText1, "3");
  // The tests show the cap is 65: "100" and "65.5" become "65". A negative field such as "-5"
  // passes both checks, and the timer keeps its previous interval.
  if (FieldNumber(desktop_.Text(ControlId::kText1)) > kMaxIntervalSeconds) {
    desktop_.SetText(ControlId::kText1, WholeNumberText(static_cast<int>(kMaxIntervalSeconds)));
  }
  SetIntervalFromField(desktop_);
}

void Form1::Command2_Click() {
  desktop_.SetText(ControlId::kText1, "0");
  desktop_.SetTimerInterval(0);
}

void Form1::Command3_Click() { desktop_.OpenInFileBrowser(MakeCaptureFolder(desktop_)); }

void Form1::Command4_Click() { desktop_.ProgramEnd(kExitNormal); }

void Form1::Command5_Click() {
  // The Help object is built only once and holds a reference to the desktop. Show decides whether
  // the window itself has to be loaded again.
  if (!help_) help_.emplace(desktop_);
  help_->Show();
}

void Form1::Timer1_Timer() { RunCaptureCycle(desktop_, write_jpeg_); }

}  // namespace quenfold
