// The main window's handlers: the five buttons and the capture timer.
#pragma once

#include "capture/jpeg_writer.h"
#include "platform/desktop.h"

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

  bool help_created() const { return help_created_; }

 private:
  Desktop& desktop_;
  JpegWriter write_jpeg_;
  bool help_created_ = false;
};

}  // namespace quenfold
