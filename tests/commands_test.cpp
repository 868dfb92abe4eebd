/*
 * Tests each main-window and help-window event by sending it through App::Handle to a FakeDesktop
 * and a RecordingWriter, then checking the field texts, the timer interval and the recorded calls.
 * An ending shows up as a thrown ProgramEnded. Callbacks on the pump or on the message box send
 * more events while a handler is still running, which tests how re-entry is handled.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "fake_desktop.h"

namespace quenfold::testing {
namespace {

class CommandsTest : public ::testing::Test {
 protected:
  FakeDesktop desktop;
  RecordingWriter writer;
  // Declared after desktop and writer because members are initialised in declaration order, and
  // App takes both by reference.
  App app{desktop, writer.AsWriter()};
};

TEST_F(CommandsTest, StartSetsTheIntervalFromTheFieldFromEitherState) {
  const struct {
    std::string before;
    const char* after;
    // For example, "-5" leaves the field as it is and keeps whichever interval was running.
    std::int32_t interval;  // -1: left as it was
  } cases[] = {
      {"3", "3", 3000},         {"", "3", 3000},
      {"abc", "3", 3000},       {"0", "3", 3000},
      {"10", "10", 10000},      {"2.5", "2.5", 2500},
      {"7abc", "7abc", 7000},   {"64.9999", "64.9999", 65000},
      {"65", "65", 65000},      {"65.5", "65", 65000},
      {"100", "65", 65000},     {"0.0004", "0.0004", 0},
      {"0.0006", "0.0006", 1},  {"-5", "-5", -1},
      {"1e308", "1e308", 1000}, {std::string(400, '9'), "65", 65000},
  };
  // Each case runs from both the stopped and the capturing state, to show that Start's result
  // depends only on the field. Two sample traces: "64.9999" rounds to 65000 ms, and "0.0006" gives
  // 1 ms while "0.0004" gives 0.
  for (const std::int32_t state : {0, 42}) {  // stopped, capturing
    for (const auto& c : cases) {
      desktop.interval = state;
      desktop.texts[ControlId::kText1] = c.before;
      app.Handle(Event::kClick, ControlId::kCommand1);
      EXPECT_EQ(desktop.texts[ControlId::kText1], c.after) << '"' << c.before << '"';
      EXPECT_EQ(desktop.interval, c.interval < 0 ? state : c.interval) << '"' << c.before << '"';
    }
  }
  EXPECT_TRUE(desktop.messages.empty());
}

TEST_F(CommandsTest, StopWritesZeroAndStopsTheTimer) {
  desktop.interval = 3000;
  desktop.texts[ControlId::kText1] = "12";
  app.Handle(Event::kClick, ControlId::kCommand2);
  EXPECT_EQ(desktop.texts[ControlId::kText1], "0");
  EXPECT_EQ(desktop.interval, 0);
  // Stop left "0" in the field, and Start turns a zero into "3".
  app.Handle(Event::kClick, ControlId::kCommand1);  // Start again without typing: 3 seconds
  EXPECT_EQ(desktop.texts[ControlId::kText1], "3");
  EXPECT_EQ(desktop.interval, 3000);
}

TEST_F(CommandsTest, ViewImagesMakesTheFolderOnlyWhenNothingHasItsName) {
  const std::filesystem::path folder = "/app/images_cam";
  // The fake's existing set holds only "/app" at first, so the first click must create images_cam.
  app.Handle(Event::kClick, ControlId::kCommand3);  // missing: made, then opened
  EXPECT_EQ(desktop.created, std::vector<std::filesystem::path>{folder});
  app.Handle(Event::kClick, ControlId::kCommand3);  // present: only opened
  EXPECT_EQ(desktop.created.size(), 1u);
  EXPECT_EQ(desktop.browsed, (std::vector<std::filesystem::path>{folder, folder}));
}

TEST_F(CommandsTest, ViewImagesFailuresEndInTheRunTimeErrorReport) {
  desktop.create_folder_fails = true;
  try {
    app.Handle(Event::kClick, ControlId::kCommand3);
    FAIL() << "the program went on";
  } catch (const ProgramEnded& end) {
    // The failed folder creation produces error 75's report, and the browser is never opened.
    EXPECT_EQ(end.report, RuntimeErrorReport(RuntimeError(kErrPathFileAccess)));
  }
  EXPECT_TRUE(desktop.browsed.empty());

  desktop.create_folder_fails = false;
  desktop.browser_fails = true;  // the folder made before the failed launch stays
  // A fresh App stands for the next run, because the first one ended by throwing ProgramEnded.
  App next_run(desktop, writer.AsWriter());
  EXPECT_THROW(next_run.Handle(Event::kClick, ControlId::kCommand3), ProgramEnded);
  // The folder is created before the browser launch fails, and it is not removed afterwards.
  EXPECT_EQ(desktop.created.size(), 1u);
}

// On Linux the report's box let the timer go on: three shots became seven
// under it before the user closed it.
TEST_F(CommandsTest, NothingRunsUnderTheRunTimeErrorReport) {
  desktop.interval = 3000;
  desktop.create_folder_fails = true;
  int boxes = 0;
  // While the error box is up, this sends a tick, a Stop and a Help. The checks below show that
  // none of them takes effect.
  desktop.on_message_box = [&] {
    ++boxes;
    app.Handle(Event::kTimer, ControlId::kTimer1);
    app.Handle(Event::kClick, ControlId::kCommand2);
    app.Handle(Event::kClick, ControlId::kCommand5);
  };
  EXPECT_THROW(app.Handle(Event::kClick, ControlId::kCommand3), ProgramEnded);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(desktop.screen_shots, 0);
  EXPECT_EQ(desktop.texts[ControlId::kText1], "3");  // Stop did not run
  EXPECT_FALSE(desktop.help_loaded);
  // The interval is 0 even though Stop never ran, so the error path itself stopped the timer.
  EXPECT_EQ(desktop.interval, 0);  // and the timer no longer ticks
}

TEST_F(CommandsTest, ExitEndsAtOnce) {
  try {
    app.Handle(Event::kClick, ControlId::kCommand4);
    FAIL() << "the program went on";
  } catch (const ProgramEnded& end) {
    EXPECT_FALSE(end.report.has_value());
    EXPECT_EQ(end.exit_status, kExitNormal);
  }
}

TEST_F(CommandsTest, HelpMakesOneWindowThatItsClicksHide) {
  // kHelp stands for a click on the help window's own surface. Before the first load it produces
  // no desktop call at all.
  app.Handle(Event::kClick, ControlId::kHelp);  // no help window yet: nothing to hide
  EXPECT_TRUE(desktop.calls.empty());
  app.Handle(Event::kClick, ControlId::kCommand5);
  // The load handler hides the window before it is first shown.
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"LoadHelp", "HideHelp", "ShowHelp"}));
  EXPECT_TRUE(desktop.help_visible);
  app.Handle(Event::kClick, ControlId::kCommand5);
  EXPECT_TRUE(desktop.help_visible);
  app.Handle(Event::kClick, ControlId::kHelpText1);
  EXPECT_FALSE(desktop.help_visible);
  app.Handle(Event::kClick, ControlId::kCommand5);
  EXPECT_TRUE(desktop.help_visible);
  app.Handle(Event::kClick, ControlId::kHelp);
  EXPECT_FALSE(desktop.help_visible);

  // Help::Show checks HelpLoaded on every call, so clearing this flag forces a fresh load and its
  // hide.
  desktop.help_loaded = false;  // the close box unloaded it: the next Help loads it again
  desktop.calls.clear();
  app.Handle(Event::kClick, ControlId::kCommand5);
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"LoadHelp", "HideHelp", "ShowHelp"}));
}

TEST_F(CommandsTest, ClosingTheMainWindowEndsTheProgram) {
  app.Handle(Event::kClick, ControlId::kCommand5);
  try {
    app.Handle(Event::kClose, ControlId::kForm1);
    FAIL() << "the program went on";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.exit_status, kExitNormal);
  }
}

TEST_F(CommandsTest, ATickThatFallsInsideATickIsDropped) {
  desktop.interval = 3000;
  // Each pump inside the tick sends another tick. A single screen shot and a single write show
  // that the nested tick did nothing.
  desktop.on_pump = [&] { app.Handle(Event::kTimer, ControlId::kTimer1); };
  app.Handle(Event::kTimer, ControlId::kTimer1);
  EXPECT_EQ(desktop.screen_shots, 1);
  EXPECT_EQ(writer.calls.size(), 1u);
}

}  // namespace
}  // namespace quenfold::testing
