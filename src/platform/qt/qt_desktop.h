// The Linux desktop layer: Qt 6 Widgets on X11.
//
// Builds both windows from their twips designs, takes the whole X screen
// through MIT-SHM for the Print Screen stand-in and passes it through the
// system clipboard, launches the desktop's file browser with xdg-open, and
// reports the program's run-time errors in a modal box. Supports X11 only
// (the screen grab needs the X connection); under Wayland it asks Qt for xcb.
#pragma once

#include <memory>

#include "platform/desktop.h"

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
  std::int32_t TimerInterval() override;
  void SetPicture(const Picture& picture) override;
  Picture GetPicture() override;
  void WindowPrint(std::string_view text) override;
  void ShowHelp() override;
  void HideHelp() override;
  void PressPrintScreen() override;
  void PumpEvents() override;
  Picture ReadClipboardPicture() override;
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
