// The Linux desktop layer: Qt 6 Widgets on X11 and on Wayland.
//
// Builds both windows from their twips designs and reports their events to the
// program; takes the whole screen from the screen source chosen for the
// session (qt_screen_source.h: MIT-SHM on X11, the compositor's own channels
// on Wayland) and puts shots on the system clipboard; launches the desktop's file browser with
// xdg-open; shows the program's boxes. Its windows are X11 ones wherever there is an X display
// (XWayland included), Wayland ones in a Wayland session without one.
//
// One file per concern: qt_windows.cpp (the windows and their controls),
// qt_services.cpp (clipboard, files, file browser, clock, boxes, the end),
// qt_design_picture.cpp, qt_screen_*.cpp (the screen sources),
// qt_lock_watch.cpp (whether the desktop announces the session locked),
// qt_jpeg_writer.cpp. The layer's state lives in one struct (qt_state.h).
#pragma once

#include <memory>

#include "base/desktop.h"

namespace quenfold {

class App;
struct QtDesktopState;

class QtDesktop final : public Desktop {
 public:
  QtDesktop();
  ~QtDesktop() override;

  // Creates Form1 with its design values; events go to `app` from then on.
  void CreateMainWindow(App& app);
  void ShowMainWindow();

  std::string Text(ControlId control) override;
  void SetText(ControlId control, std::string_view text) override;
  void SetTimerInterval(std::int32_t milliseconds) override;
  void SetPicture(const Picture& picture) override;
  void WindowPrint(std::string_view text) override;
  bool HelpLoaded() override;
  void LoadHelp() override;
  void ShowHelp() override;
  void HideHelp() override;
  ScreenShot TakeScreen() override;
  void PutOnClipboard(const Picture& picture) override;
  void PumpEvents() override;
  void Sleep(int milliseconds) override;
  std::filesystem::path AppFolder() override;
  bool Exists(const std::filesystem::path& path) override;
  void CreateFolder(const std::filesystem::path& path) override;
  void OpenInFileBrowser(const std::filesystem::path& folder) override;
  std::string DateText() override;
  std::string TimeText() override;
  void MessageBox(std::string_view text, BoxIcon icon) override;
  [[noreturn]] void ProgramEnd(int exit_status) override;

 private:
  std::unique_ptr<QtDesktopState> state_;
};

// The design picture that Picture1 shows before the first capture.
Picture DesignPicture();

}  // namespace quenfold
