// A desktop that records what the program asks of it, for the core's tests.
// Its screen, clock, clipboard and file system are scripted by the test.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/desktop.h"
#include "base/jpeg_writer.h"

namespace quenfold::testing {

// Thrown by ProgramEnd so that a test sees the end and nothing after it runs.
struct ProgramEnded {
  int exit_status;
  std::optional<std::string> report;  // the run-time error report shown before the end
};

class FakeDesktop : public Desktop {
 public:
  FakeDesktop();

  std::string Text(ControlId control) override;
  void SetText(ControlId control, std::string_view text) override;
  void SetTimerInterval(std::int32_t milliseconds) override;
  void SetPicture(const Picture& p) override { picture = p; }
  void WindowPrint(std::string_view text) override { printed.emplace_back(text); }
  bool HelpLoaded() override { return help_loaded; }
  void LoadHelp() override;
  void ShowHelp() override;
  void HideHelp() override;
  ScreenShot TakeScreen() override;
  void PutOnClipboard(const Picture& p) override;
  void PumpEvents() override;
  void Sleep(int milliseconds) override { sleeps.push_back(milliseconds); }
  std::filesystem::path AppFolder() override { return app_folder; }
  bool Exists(const std::filesystem::path& path) override;
  void CreateFolder(const std::filesystem::path& path) override;
  void OpenInFileBrowser(const std::filesystem::path& folder) override;
  std::string DateText() override;
  std::string TimeText() override;
  void MessageBox(std::string_view text, BoxIcon icon) override;
  [[noreturn]] void ProgramEnd(int exit_status) override {
    throw ProgramEnded{exit_status,
                       reports.empty() ? std::nullopt : std::optional<std::string>(reports.back())};
  }

  // --- Scripted state.
  std::map<ControlId, std::string> texts;
  std::int32_t interval = 0;
  Picture picture;
  Picture clipboard;  // what the program last put there
  std::filesystem::path app_folder = "/app";
  std::set<std::filesystem::path> existing;  // folders and files that exist
  bool create_folder_fails = false;
  bool browser_fails = false;
  int clipboard_busy_puts = 0;  // puts that raise 521 before one succeeds
  // What the screen answers, in turn; a screen of 4x3 once they are used up.
  std::deque<ScreenShot::Outcome> screens;
  std::deque<std::string> dates, times;  // read in turn; the last one repeats
  std::function<void()> on_pump;         // events that run in the pump
  bool help_loaded = false, help_visible = false;

  // --- What the program did, in order.
  std::vector<std::string> calls;
  std::vector<std::string> printed, messages;
  std::vector<std::string> reports;      // boxes with the error icon
  std::function<void()> on_message_box;  // events that run while a box is up
  std::vector<int> sleeps;
  std::vector<std::filesystem::path> created, browsed;
  int screen_shots = 0, clipboard_puts = 0;
  Picture last_screen;  // the picture the last shot took

  // A picture with a real bitmap, as a screen shot gives one.
  static Picture SolidPicture(int width, int height);
};

// A writer that remembers its calls and answers as told.
struct RecordingWriter {
  struct Call {
    const Bitmap* bitmap;
    std::filesystem::path path;
    int quality;
    bool replaces;  // no name to go on to when the path is taken
  };
  std::vector<Call> calls;
  bool answer = true;
  std::function<void()> before;    // runs inside the writer, e.g. to raise an error
  FakeDesktop* desktop = nullptr;  // when set, a successful write makes the file exist

  std::set<std::filesystem::path> taken_meanwhile;  // names another program takes during the write

  JpegWriter AsWriter() {
    return [this](const Picture& p, std::filesystem::path path, std::uint8_t q,
                  const NextName& if_taken) {
      if (before) before();
      if (if_taken) {
        while (taken_meanwhile.count(path) != 0) path = if_taken(path);
      }
      calls.push_back({p.bitmap(), path, q, !if_taken});
      if (answer && desktop) desktop->existing.insert(path);
      return answer;
    };
  }
};

}  // namespace quenfold::testing
