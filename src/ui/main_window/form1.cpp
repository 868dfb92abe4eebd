#include "ui/main_window/form1.h"

#include "capture/capture_cycle.h"
#include "capture/field_number.h"

namespace quenfold {

namespace {
constexpr double kMaxIntervalSeconds = 65;
}

void Form1::Command1_Click() {
  if (FieldNumber(desktop_.Text(ControlId::kText1)) == 0) desktop_.SetText(ControlId::kText1, "3");
  if (FieldNumber(desktop_.Text(ControlId::kText1)) > kMaxIntervalSeconds) {
    desktop_.SetText(ControlId::kText1, WholeNumberText(65));
  }
  const double seconds = FieldNumber(desktop_.Text(ControlId::kText1));
  if (seconds >= 0 && seconds <= kMaxIntervalSeconds) {
    desktop_.SetTimerInterval(static_cast<std::int32_t>(RoundHalfEven(seconds * 1000)));
  }
}

void Form1::Command2_Click() {
  desktop_.SetText(ControlId::kText1, "0");
  desktop_.SetTimerInterval(0);
}

void Form1::Command3_Click() {
  const std::filesystem::path folder = CaptureFolder(desktop_);
  if (!desktop_.Exists(folder)) desktop_.CreateFolder(folder);
  desktop_.OpenInFileBrowser(folder);
}

void Form1::Command4_Click() { desktop_.ProgramEnd(kExitNormal); }

void Form1::Command5_Click() {
  help_created_ = true;
  desktop_.ShowHelp();
}

void Form1::Timer1_Timer() { RunCaptureCycle(desktop_, write_jpeg_); }

}  // namespace quenfold
