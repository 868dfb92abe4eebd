#include "capture/capture_cycle.h"

#include <gtest/gtest.h>

#include <new>

#include "app/app.h"
#include "fake_desktop.h"

namespace quenfold::testing {
namespace {

using std::filesystem::path;

class CaptureCycleTest : public ::testing::Test {
 protected:
  CaptureCycleTest() { writer.desktop = &desktop; }
  void Tick() { RunCaptureCycle(desktop, writer.AsWriter()); }
  // Runs a tick through the event dispatch, as the timer does; returns how the
  // program ended, if it did.
  std::optional<ProgramEnded> TickToEnd() {
    App app(desktop, writer.AsWriter());
    try {
      app.Handle(Event::kTimer, ControlId::kTimer1);
    } catch (const ProgramEnded& end) {
      return end;
    }
    return std::nullopt;
  }

  FakeDesktop desktop;
  RecordingWriter writer;
};

TEST_F(CaptureCycleTest, OneTickSavesTheScreenItTookUnderTheDateAndTime) {
  desktop.interval = 3000;
  Tick();
  ASSERT_EQ(writer.calls.size(), 1u);
  EXPECT_EQ(writer.calls[0].path, path("/app/images_cam/2014-11-22_9_05_09.jpg"));
  EXPECT_EQ(writer.calls[0].quality, 80);
  // One picture goes everywhere: the clipboard, Picture1 and the file.
  ASSERT_NE(desktop.last_screen.bitmap(), nullptr);
  EXPECT_EQ(writer.calls[0].bitmap, desktop.last_screen.bitmap());
  EXPECT_EQ(desktop.picture.bitmap(), desktop.last_screen.bitmap());
  EXPECT_EQ(desktop.clipboard.bitmap(), desktop.last_screen.bitmap());
  EXPECT_EQ(desktop.created, std::vector<path>{"/app/images_cam"});
  const std::vector<std::string> expected = {"SetTimerInterval 3000", "TakeScreen",
                                             "PutOnClipboard", "PumpEvents", "CreateFolder"};
  EXPECT_EQ(desktop.calls, expected);
  EXPECT_TRUE(desktop.messages.empty());

  Tick();  // the folder exists now: nothing more is made
  EXPECT_EQ(desktop.created.size(), 1u);
}

TEST_F(CaptureCycleTest, IntervalFieldRearmsTheTimerOnEveryTick) {
  const struct {
    const char* text;
    std::int32_t expected;
  } cases[] = {
      {"10", 10000}, {"2.5", 2500}, {"65", 65000}, {"0", 0},      {"", 0},
      {"abc", 0},    {"70", 3000},  {"-1", 3000},  {"0.0006", 1}, {"1e308", 1000},
  };
  for (const auto& c : cases) {
    desktop.interval = 3000;
    desktop.texts[ControlId::kText1] = c.text;
    Tick();
    EXPECT_EQ(desktop.interval, c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(writer.calls.size(), std::size(cases));  // every tick still saves its shot
}

TEST_F(CaptureCycleTest, QualityComesFromTheFieldWhenWithinOneToHundred) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"80", 80},  {"50", 50},  {"100", 100}, {"50.5", 50}, {"51.5", 52},  {"1.5", 2},
      {"1", 1},    {"", 80},    {"0", 80},    {"0.9", 80},  {"100.4", 80}, {"101", 80},
      {"abc", 80}, {"nan", 80}, {"-0", 80},   {"1e308", 1},
  };
  for (const auto& c : cases) {
    desktop.texts[ControlId::kText2] = c.text;
    writer.calls.clear();
    Tick();
    ASSERT_EQ(writer.calls.size(), 1u);
    EXPECT_EQ(writer.calls[0].quality, c.expected) << '"' << c.text << '"';
  }
  EXPECT_TRUE(desktop.messages.empty());
}

TEST(CaptureFileName, ReplacesOnlySlashesInTheDateAndColonsInTheTime) {
  const struct {
    const char* date;
    const char* time;
    const char* expected;
  } cases[] = {
      {"2014/11/22", "9:05:09", "2014-11-22_9_05_09.jpg"},
      {"22.11.2014", "9:05:09 PM", "22.11.2014_9_05_09 PM.jpg"},
      {"2014-11-22", "下午 9:05:09", "2014-11-22_下午 9_05_09.jpg"},
      {"11/22/14", "21:05:09", "11-22-14_21_05_09.jpg"},
      {"a:b", "c/d", "a:b_c/d.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(CaptureFileName(c.date, c.time), c.expected);
}

TEST_F(CaptureCycleTest, DateAndTimeAreTwoReadingsOfTheClock) {
  // Just before and just after midnight: the old date with the new day's time.
  desktop.dates = {"2014/11/22"};
  desktop.times = {"0:00:00"};
  Tick();
  EXPECT_EQ(writer.calls.at(0).path.filename(), "2014-11-22_0_00_00.jpg");
}

// Two ticks in one second, or a clock set back, used to overwrite the earlier
// capture of that name.
TEST_F(CaptureCycleTest, ASecondShotWithTheSameNameKeepsTheFirst) {
  Tick();
  Tick();
  Tick();
  ASSERT_EQ(writer.calls.size(), 3u);
  EXPECT_EQ(writer.calls[0].path.filename(), "2014-11-22_9_05_09.jpg");
  EXPECT_EQ(writer.calls[1].path.filename(), "2014-11-22_9_05_09 (2).jpg");
  EXPECT_EQ(writer.calls[2].path.filename(), "2014-11-22_9_05_09 (3).jpg");
}

// Two copies of the program in one folder: the free-name check and the moment
// the file takes its name are two steps, and a copy used to replace the shot
// the other one saved in between.
TEST_F(CaptureCycleTest, AShotNeverReplacesAFileThatAppearedWhileItWasWritten) {
  writer.taken_meanwhile = {"/app/images_cam/2014-11-22_9_05_09.jpg",
                            "/app/images_cam/2014-11-22_9_05_09 (2).jpg"};
  Tick();
  ASSERT_EQ(writer.calls.size(), 1u);
  EXPECT_FALSE(writer.calls[0].replaces);
  EXPECT_EQ(writer.calls[0].path.filename(), "2014-11-22_9_05_09 (3).jpg");
}

TEST_F(CaptureCycleTest, ABusyClipboardIsWaitedOutAndTheTimePrintedEveryThousandErrors) {
  desktop.clipboard_busy_puts = 2500;
  desktop.times = {"9:05:09", "10:00:00"};  // each print reads the clock afresh
  Tick();
  EXPECT_EQ(desktop.screen_shots, 1);  // no second run: the put itself is retried
  EXPECT_EQ(desktop.clipboard_puts, 2501);
  EXPECT_EQ(desktop.sleeps, std::vector<int>(2500, 1000));
  EXPECT_EQ(desktop.printed, (std::vector<std::string>{"9:05:09", "10:00:00"}));
  ASSERT_EQ(writer.calls.size(), 1u);
  EXPECT_EQ(writer.calls[0].bitmap, desktop.last_screen.bitmap());
}

// Fault: a tick whose screen could not be read went on to save whatever the
// clipboard still held (an earlier shot under the current time) or ended the
// program with the save-failure message.
TEST_F(CaptureCycleTest, AScreenThatCannotBeReadPassesTheTickWithoutAShot) {
  desktop.interval = 3000;
  const Picture earlier = FakeDesktop::SolidPicture(8, 8);  // what an earlier shot left
  desktop.clipboard = desktop.picture = earlier;
  desktop.screens = {ScreenShot::Outcome::kUnreadable};
  EXPECT_FALSE(TickToEnd().has_value());
  EXPECT_TRUE(writer.calls.empty());
  EXPECT_TRUE(desktop.messages.empty());
  EXPECT_EQ(desktop.picture.bitmap(), earlier.bitmap());  // Picture1 keeps what it showed
  EXPECT_EQ(desktop.clipboard.bitmap(), earlier.bitmap());
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"SetTimerInterval 3000", "TakeScreen"}));

  EXPECT_FALSE(TickToEnd().has_value());  // the next tick takes the screen again
  ASSERT_EQ(writer.calls.size(), 1u);
  EXPECT_EQ(writer.calls[0].bitmap, desktop.last_screen.bitmap());
}

// A refusal used to reach the writer as a picture without a bitmap, and the
// message came from the writer's failure; the cycle now decides on it itself.
TEST_F(CaptureCycleTest, AScreenTheUserRefusesEndsWithTheSaveFailureMessage) {
  const Picture earlier = FakeDesktop::SolidPicture(8, 8);
  desktop.clipboard = desktop.picture = earlier;
  desktop.screens = {ScreenShot::Outcome::kRefused};
  const auto end = TickToEnd();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exit_status, kExitNormal);
  EXPECT_EQ(desktop.messages, std::vector<std::string>{"保存图像失败/权限问题0"});
  EXPECT_TRUE(writer.calls.empty());
  EXPECT_EQ(desktop.clipboard.bitmap(), earlier.bitmap());  // nothing was put there
}

TEST_F(CaptureCycleTest, ASaveFailureShowsTheMessageWithZeroAndEnds) {
  desktop.clipboard_busy_puts = 3;  // retried 521s leave no trace in the message
  writer.answer = false;
  const auto end = TickToEnd();
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->report.has_value());
  EXPECT_EQ(desktop.messages, std::vector<std::string>{"保存图像失败/权限问题0"});
}

TEST_F(CaptureCycleTest, AnotherErrorRunsTheCycleOnceMoreWithANewShot) {
  int failures = 1;
  writer.before = [&] {
    if (failures-- > 0) throw RuntimeError(kErrDllLoad);
  };
  desktop.times = {"9:05:09", "9:05:10"};
  EXPECT_FALSE(TickToEnd().has_value());
  EXPECT_EQ(desktop.screen_shots, 2);
  ASSERT_EQ(writer.calls.size(), 1u);
  EXPECT_EQ(writer.calls[0].path.filename(), "2014-11-22_9_05_10.jpg");
}

// Out of memory inside a step used to skip the trap and go straight to the
// run-time error report, with no second run.
TEST_F(CaptureCycleTest, OutOfMemoryInAStepIsTrappedLikeAnyRunTimeError) {
  int failures = 1;
  writer.before = [&] {
    if (failures-- > 0) throw std::bad_alloc();
  };
  writer.answer = false;  // so that the message tells which error was trapped
  const auto end = TickToEnd();
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->report.has_value());
  EXPECT_EQ(desktop.screen_shots, 2);
  EXPECT_EQ(desktop.messages, std::vector<std::string>{"保存图像失败/权限问题7"});
}

TEST_F(CaptureCycleTest, AfterASecondRunTheMessageCarriesTheFirstError) {
  int failures = 1;
  writer.before = [&] {
    if (failures-- > 0) throw RuntimeError(kErrPathFileAccess);
  };
  writer.answer = false;
  const auto end = TickToEnd();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(desktop.messages, std::vector<std::string>{"保存图像失败/权限问题75"});
}

TEST_F(CaptureCycleTest, AnErrorInTheSecondRunGoesToTheRunTimeErrorReport) {
  desktop.create_folder_fails = true;  // the folder cannot be made, twice
  const auto end = TickToEnd();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->report, "运行时错误 '75':\n\n路径/文件访问错误");
  EXPECT_EQ(end->exit_status, kExitAfterRuntimeError);
  EXPECT_EQ(desktop.screen_shots, 2);
  EXPECT_TRUE(writer.calls.empty());
  EXPECT_TRUE(desktop.messages.empty());
}

TEST_F(CaptureCycleTest, AnOrdinaryFileNamedLikeTheFolderCountsAsPresent) {
  desktop.existing.insert("/app/images_cam");
  writer.desktop = nullptr;
  writer.answer = false;  // what writing into a file gives
  const auto end = TickToEnd();
  EXPECT_TRUE(desktop.created.empty());
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(desktop.messages, std::vector<std::string>{"保存图像失败/权限问题0"});
}

TEST_F(CaptureCycleTest, StopInTheEventPumpLetsTheShotFinishAndExitDoesNot) {
  App app(desktop, writer.AsWriter());
  desktop.interval = 3000;
  desktop.on_pump = [&] { app.Handle(Event::kClick, ControlId::kCommand2); };
  app.Handle(Event::kTimer, ControlId::kTimer1);
  EXPECT_EQ(desktop.interval, 0);
  EXPECT_EQ(desktop.texts[ControlId::kText1], "0");
  EXPECT_EQ(writer.calls.size(), 1u);

  desktop.on_pump = [&] { app.Handle(Event::kClick, ControlId::kCommand4); };
  EXPECT_THROW(app.Handle(Event::kTimer, ControlId::kTimer1), ProgramEnded);
  EXPECT_EQ(writer.calls.size(), 1u);
}

}  // namespace
}  // namespace quenfold::testing
