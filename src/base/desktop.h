// Everything the program asks of the desktop: the system services it calls
// and the windows and controls it works on. One implementation per desktop
// (platform/qt, platform/win32) is chosen by the build; the tests use a fake.
// The program decides, the layer carries out and reports: a layer takes no
// decision of the program's own and raises a RuntimeError where an
// operation fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/picture.h"
#include "base/runtime_error.h"
#include "base/screen_shot.h"
#include "base/window_design.h"

namespace quenfold {

enum class BoxIcon { kNone, kError };

// The process's exit status after each way of ending.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitAfterRuntimeError = 1;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // --- Controls of the main window and of the help window.
  // Texts are UTF-8.
  virtual std::string Text(ControlId control) = 0;
  virtual void SetText(ControlId control, std::string_view text) = 0;
  // Milliseconds between ticks of Timer1; 0 stops the ticks. A new interval
  // holds from then on.
  virtual void SetTimerInterval(std::int32_t milliseconds) = 0;
  // What Picture1 shows: unscaled from its top-left corner, clipped.
  virtual void SetPicture(const Picture& picture) = 0;
  // Draws text on the main window's surface at its text position; the text
  // is lost when that part of the window is next repainted.
  virtual void WindowPrint(std::string_view text) = 0;

  // --- The help window. Loading makes the window and its text box from their
  // design, hidden; the close box unloads it (the layer forgets it at once,
  // whenever the toolkit frees it). Hiding keeps it and its text.
  virtual bool HelpLoaded() = 0;
  virtual void LoadHelp() = 0;
  // Shows the loaded window, not modal, with the focus in its text box.
  virtual void ShowHelp() = 0;
  virtual void HideHelp() = 0;

  // --- System services.
  // Takes the whole screen, every monitor, without pressing a key; blocks
  // until the desktop has answered (a first shot may wait for the user's
  // consent). A screen that cannot be read at this moment is an answer too:
  // there is no shot to take, rather than a stale or black picture.
  virtual ScreenShot TakeScreen() = 0;
  // Puts the picture on the clipboard in place of what it held, for the user
  // to paste. Raises kErrClipboardBusy while another program holds the
  // clipboard open (a desktop whose clipboard cannot be held never does).
  virtual void PutOnClipboard(const Picture& picture) = 0;
  // Runs every pending event, then returns.
  virtual void PumpEvents() = 0;
  // Blocks the user-interface thread; nothing runs meanwhile.
  virtual void Sleep(int milliseconds) = 0;
  // The program file's folder.
  virtual std::filesystem::path AppFolder() = 0;
  // True when a folder or a file of exactly that path exists.
  virtual bool Exists(const std::filesystem::path& path) = 0;
  // Makes one folder level; raises a RuntimeError when the folder cannot be made.
  virtual void CreateFolder(const std::filesystem::path& path) = 0;
  // Starts the desktop's file browser on the folder without waiting; raises a
  // RuntimeError when it cannot be started. The path is one argument whatever
  // it holds: nothing in it is read as a command.
  virtual void OpenInFileBrowser(const std::filesystem::path& folder) = 0;
  // The current date in the user's short date format, the current time in the
  // user's time format (with seconds). Two separate readings of the clock.
  virtual std::string DateText() = 0;
  virtual std::string TimeText() = 0;
  // A modal box with an OK button only, captioned with the application title;
  // returns when the user has closed it.
  virtual void MessageBox(std::string_view text, BoxIcon icon) = 0;
  // Ends the program at once: no handler runs after it.
  [[noreturn]] virtual void ProgramEnd(int exit_status) = 0;
};

}  // namespace quenfold
