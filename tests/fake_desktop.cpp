/*
 * Implements the scripted desktop. Most requests append their name to calls and then read or
 * change the public fields the test set up. A failure flag makes its call throw a RuntimeError
 * before any state changes. The screen, clock and clipboard answer from queues and counters, so
 * each test can script a sequence of outcomes.
 */
#include "fake_desktop.h"

#include "ui/main_window/form1_design.h"

namespace quenfold::testing {

FakeDesktop::FakeDesktop() {
  // Starts each field from the main window's design, so the interval reads "3" and the quality
  // reads "80" unless a test overrides them.
  for (const ControlDesign& c : kForm1Design.controls) texts[c.id] = std::string(c.text);
  // The program folder exists from the start, so only images_cam ever gets created.
  existing.insert(app_folder);
}

// Reads are not recorded in calls, which is why the expected call lists contain only changes.
// Using map's [] inserts an empty text for a control that has never been set.
std::string FakeDesktop::Text(ControlId control) { return texts[control]; }

void FakeDesktop::SetText(ControlId control, std::string_view text) {
  calls.push_back("SetText");
  texts[control] = std::string(text);
}

void FakeDesktop::SetTimerInterval(std::int32_t milliseconds) {
  calls.push_back("SetTimerInterval " + std::to_string(milliseconds));
  interval = milliseconds;
}

void FakeDesktop::LoadHelp() {
  calls.push_back("LoadHelp");
  help_loaded = true;
}

void FakeDesktop::ShowHelp() {
  calls.push_back("ShowHelp");
  help_visible = true;
}

void FakeDesktop::HideHelp() {
  calls.push_back("HideHelp");
  help_visible = false;
}

ScreenShot FakeDesktop::TakeScreen() {
  calls.push_back("TakeScreen");
  ++screen_shots;
  ScreenShot::Outcome outcome = ScreenShot::Outcome::kTaken;
  if (!screens.empty()) {
    outcome = screens.front();
    screens.pop_front();
  }
  // A refused or unreadable screen returns no picture and leaves last_screen holding the previous
  // shot.
  if (outcome != ScreenShot::Outcome::kTaken) return {outcome, {}};
  last_screen = SolidPicture(4, 3);
  return ScreenShot::Taken(last_screen);
}

void FakeDesktop::PutOnClipboard(const Picture& p) {
  calls.push_back("PutOnClipboard");
  ++clipboard_puts;
  // Every attempt counts, including busy ones, so 2500 busy puts give 2501 puts. The clipboard
  // keeps its old picture until a put succeeds.
  if (clipboard_busy_puts > 0) {
    --clipboard_busy_puts;
    throw RuntimeError(kErrClipboardBusy);
  }
  clipboard = p;
}

void FakeDesktop::PumpEvents() {
  calls.push_back("PumpEvents");
  if (on_pump) on_pump();
}

void FakeDesktop::MessageBox(std::string_view text, BoxIcon icon) {
  (icon == BoxIcon::kError ? reports : messages).emplace_back(text);
  if (on_message_box) on_message_box();
}

bool FakeDesktop::Exists(const std::filesystem::path& path) { return existing.count(path) > 0; }

void FakeDesktop::CreateFolder(const std::filesystem::path& path) {
  calls.push_back("CreateFolder");
  // The throw comes before anything is recorded, so a failed folder is neither in created nor
  // treated as existing.
  if (create_folder_fails) throw RuntimeError(kErrPathFileAccess);
  created.push_back(path);
  existing.insert(path);
}

void FakeDesktop::OpenInFileBrowser(const std::filesystem::path& folder) {
  calls.push_back("OpenInFileBrowser");
  if (browser_fails) throw RuntimeError(kErrFileNotFound);
  browsed.push_back(folder);
}

namespace {
// The last entry is never popped, so it repeats. For example, {"9:05:09", "10:00:00"} yields
// 9:05:09 once and then 10:00:00 every time after.
std::string Next(std::deque<std::string>& queue, const char* fallback) {
  if (queue.empty()) return fallback;
  std::string value = queue.front();
  if (queue.size() > 1) queue.pop_front();
  return value;
}
}  // namespace

std::string FakeDesktop::DateText() { return Next(dates, "2014/11/22"); }
std::string FakeDesktop::TimeText() { return Next(times, "9:05:09"); }

Picture FakeDesktop::SolidPicture(int width, int height) {
  auto bitmap = std::make_shared<MemoryBitmap>(width, height);
  // Each pixel takes four bytes, so a 4 by 3 picture fills 48 bytes.
  std::fill_n(bitmap->mutable_data(), static_cast<std::size_t>(width * height * 4), 0x80);
  return Picture(std::move(bitmap));
}

}  // namespace quenfold::testing
