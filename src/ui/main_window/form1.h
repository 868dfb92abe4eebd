// The main window's handlers: the five buttons and the capture timer.
#pragma once

#include <optional>

#include "base/desktop.h"
#include "base/jpeg_writer.h"
#include "ui/help_window/help.h"

namespace quenfold {

class Form1 {
 public:
  Form1(Desktop& desktop, JpegWriter write_jpeg)
      : desktop_(desktop), write_jpeg_(std::move(write_jpeg)) {}

  void Command1_Click();  // Start
  void Command2_Click();  // Stop
  void Command3_Click();  // View images
  void Command4_Click();  // Exit
  void Command5_Click();  // Help
  void Timer1_Timer();    // one capture

  // The help window object, from the first Help on.
  Help* help() { return help_ ? &*help_ : nullptr; }

 private:
  Desktop& desktop_;
  JpegWriter write_jpeg_;
  std::optional<Help> help_;
};

}  // namespace quenfold
