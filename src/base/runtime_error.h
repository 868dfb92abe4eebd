// Numbered run-time errors: what a desktop operation raises when it fails.
// Only the capture cycle traps them; anywhere else they reach the run-time
// error report, which ends the program.
#pragma once

#include <stdexcept>
#include <string>

namespace quenfold {

enum ErrorNumber : int {
  kErrInvalidCall = 5,  // invalid procedure call or argument
  kErrOverflow = 6,
  kErrOutOfMemory = 7,
  kErrFileNotFound = 53,
  kErrFileAlreadyOpen = 55,
  kErrDiskFull = 61,
  kErrPermissionDenied = 70,
  kErrPathFileAccess = 75,  // path/file access error
  kErrPathNotFound = 76,
  kErrDllLoad = 48,         // a library could not be loaded
  kErrDllEntryPoint = 453,  // a library lacks an entry point
  kErrClipboardBusy = 521,  // the clipboard cannot be opened
};

// The Simplified Chinese description shown in the run-time error report.
std::string ErrorDescription(int number);

class RuntimeError : public std::runtime_error {
 public:
  explicit RuntimeError(int number) : RuntimeError(number, ErrorDescription(number)) {}
  RuntimeError(int number, const std::string& description)
      : std::runtime_error(description), number_(number) {}
  int number() const { return number_; }
  std::string description() const { return what(); }

 private:
  int number_;
};

// The text of the run-time error report: the error's number and description.
std::string RuntimeErrorReport(const RuntimeError& error);

}  // namespace quenfold
