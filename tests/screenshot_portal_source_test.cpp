// The Screenshot portal screen source on its own, against the real portal
// (xdg-desktop-portal with its wlroots backend) in a headless sway session:
// scripts/with-sway.sh --portals, whose output shows a plain background of
// QUENFOLD_SWAY_BACKGROUND (#336699). What it takes, the file the portal
// writes for each shot, shots one after another, a portal started anew, a
// compositor gone. The tests run in order; the last two end the portal and
// then the compositor. ScreenshotPortalChoice runs on its own, in a session
// whose portal has no Screenshot; ScreenshotPortalPermission in a headless
// GNOME session (scripts/with-gnome.sh), whose portal backend announces
// Screenshot version 2, for which the portal asks and keeps the answer, and
// ScreenshotPortalNamed in another;
// ScreenshotPortalShell on a real gnome-shell (scripts/with-gnome-shell.sh),
// which takes the shots that portal hands out.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QImage>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/qt/qt_portal_identity.h"
#include "platform/qt/qt_portal_request.h"
#include "platform/qt/qt_screen_source.h"

namespace quenfold {
namespace {

using Outcome = ScreenShot::Outcome;

QColor Background() {
  const char* name = std::getenv("QUENFOLD_SWAY_BACKGROUND");
  return QColor(QString::fromUtf8(name ? name : "#336699"));
}

bool IsBackground(QRgb pixel) {
  const QColor c(pixel);
  const QColor want = Background();
  return std::abs(c.red() - want.red()) <= 2 && std::abs(c.green() - want.green()) <= 2 &&
         std::abs(c.blue() - want.blue()) <= 2;
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
  ::closedir(dir);
  return names;
}

int OpenFiles() { return static_cast<int>(Entries("/proc/self/fd").size()); }

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Where the portal puts its pictures, from one shot asked of it directly (the
// caller removes that picture). Empty when the portal names no local file.
std::string PortalFile() {
  const PortalAnswer answer = CallPortal(
      QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.portal.Screenshot"),
      QStringLiteral("Screenshot"), {QString()}, {{QStringLiteral("interactive"), false}});
  if (answer.kind != PortalAnswer::Kind::kGranted) return {};
  // Byte for byte, as the source reads it: the path need not be UTF-8.
  QByteArray uri = answer.results.value(QStringLiteral("uri")).toString().toUtf8();
  if (!uri.startsWith("file:///")) return {};
  return QByteArray::fromPercentEncoding(uri.mid(7)).toStdString();
}

class ScreenshotPortalSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_ = MakeScreenshotPortalSource().release();
    portal_file_ = PortalFile();
    if (!portal_file_.empty()) {
      ::unlink(portal_file_.c_str());
      folder_ = portal_file_.substr(0, portal_file_.rfind('/') + 1);
    }
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(source_, nullptr) << "the session's portal offers Screenshot";
    ASSERT_FALSE(folder_.empty()) << "the portal names a local file for its shot";
  }

  static ScreenSource* source_;
  static std::string portal_file_;  // the file the portal writes its shot to
  static std::string folder_;       // and its folder, with a trailing slash
};
ScreenSource* ScreenshotPortalSourceTest::source_ = nullptr;
std::string ScreenshotPortalSourceTest::portal_file_;
std::string ScreenshotPortalSourceTest::folder_;

TEST_F(ScreenshotPortalSourceTest, TakesTheOutputAsTheCompositorShowsIt) {
  const ScreenShot shot = source_->Take();
  ASSERT_EQ(shot.outcome, Outcome::kTaken);
  ASSERT_EQ(ImageOf(shot.picture).size(), QSize(1920, 1080));
  EXPECT_TRUE(ImageOf(shot.picture).format() == QImage::Format_RGB32 ||
              ImageOf(shot.picture).format() == QImage::Format_ARGB32)
      << ImageOf(shot.picture).format();
  // Nothing but the background is on the screen: every pixel of a grid over
  // it, the last row and column included, is of that colour.
  int wrong = 0;
  for (int y = 0; y < 1080; y += 7) {
    for (int x = 0; x < 1920; x += 7) {
      if (!IsBackground(ImageOf(shot.picture).pixel(x, y))) ++wrong;
    }
  }
  for (const QPoint p : {QPoint(1919, 0), QPoint(0, 1079), QPoint(1919, 1079)}) {
    if (!IsBackground(ImageOf(shot.picture).pixel(p))) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << "pixels not of the background, e.g. "
                      << QColor(ImageOf(shot.picture).pixel(0, 0)).name().toStdString();
}

TEST_F(ScreenshotPortalSourceTest, RemovesThePortalsFileAndNoOther) {
  const std::string sibling = folder_ + "quenfold-sibling.png";
  {
    std::ofstream out(sibling, std::ios::binary);
    out << "not the portal's";
  }
  const std::set<std::string> before = Entries(folder_);

  ASSERT_EQ(source_->Take().outcome, Outcome::kTaken);
  EXPECT_FALSE(Exists(portal_file_)) << portal_file_ << " is left behind";
  EXPECT_EQ(Contents(sibling), "not the portal's");
  const std::set<std::string> after = Entries(folder_);
  for (const std::string& name : before) {
    EXPECT_TRUE(after.count(name)) << folder_ << name << " was removed";
  }
  // A portal that names each shot anew would leave them here.
  for (const std::string& name : after) {
    EXPECT_TRUE(before.count(name)) << folder_ << name << " was left behind";
  }
  ::unlink(sibling.c_str());
}

TEST_F(ScreenshotPortalSourceTest, ShotsInARowEachLeaveNothingBehind) {
  const int open_files = OpenFiles();
  const std::set<std::string> before = Entries(folder_);
  for (int i = 0; i < 5; ++i) {
    const ScreenShot shot = source_->Take();
    ASSERT_EQ(shot.outcome, Outcome::kTaken) << "shot " << i;
    EXPECT_EQ(ImageOf(shot.picture).size(), QSize(1920, 1080)) << "shot " << i;
    EXPECT_TRUE(IsBackground(ImageOf(shot.picture).pixel(960, 540))) << "shot " << i;
    EXPECT_FALSE(Exists(portal_file_)) << "shot " << i << " left " << portal_file_;
  }
  EXPECT_EQ(Entries(folder_), before) << "files piled up in " << folder_;
  EXPECT_EQ(OpenFiles(), open_files) << "files left open";
}

// Last: it ends the session's portal. The bus starts a new one on the next
// call, as it does after an upgrade or a crash; the source, made for the old
// one, goes on with it.
TEST_F(ScreenshotPortalSourceTest, GoesOnWithAPortalStartedAnew) {
  ASSERT_EQ(source_->Take().outcome, Outcome::kTaken);
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  const QString portal = QString::fromLatin1(kPortalService);
  const QDBusReply<uint> pid = bus->servicePid(portal);
  ASSERT_TRUE(pid.isValid());
  ASSERT_EQ(::kill(static_cast<pid_t>(pid.value()), SIGTERM), 0);
  // A minute: a loaded machine's portal can take seconds over its end.
  for (int i = 0; i < 2400 && bus->isServiceRegistered(portal).value(); ++i) ::usleep(25000);
  ASSERT_FALSE(bus->isServiceRegistered(portal).value()) << "the portal did not end";

  for (int i = 0; i < 2; ++i) {
    const ScreenShot shot = source_->Take();
    ASSERT_EQ(shot.outcome, Outcome::kTaken) << "shot " << i;
    EXPECT_TRUE(IsBackground(ImageOf(shot.picture).pixel(960, 540))) << "shot " << i;
    EXPECT_FALSE(Exists(portal_file_)) << "shot " << i << " left " << portal_file_;
  }
  EXPECT_NE(bus->servicePid(portal).value(), pid.value()) << "the same portal";
}

// Last of all: it ends the session's compositor. The portal's backend can
// no longer take a shot and says so as a desktop that declines does
// (response 2). Fault: that ended the program as a refusal; after shots have
// come through it is the desktop failing, and each shot passes without a
// picture, touching no file, until the desktop is back.
TEST_F(ScreenshotPortalSourceTest, ACompositorGoneGivesNoPicture) {
  ASSERT_EQ(source_->Take().outcome, Outcome::kTaken);
  [[maybe_unused]] const int ignored = std::system("swaymsg exit >/dev/null 2>&1");
  const std::set<std::string> before = Entries(folder_);
  for (int i = 0; i < 3; ++i) {
    const ScreenShot shot = source_->Take();
    EXPECT_EQ(shot.outcome, Outcome::kUnreadable) << "shot " << i;
    EXPECT_TRUE(ImageOf(shot.picture).isNull()) << "shot " << i;
  }
  EXPECT_EQ(Entries(folder_), before);
}

// In a session where the bus can start a portal, but one without Screenshot.
TEST(ScreenshotPortalChoice, NoSourceWhereThePortalHasNoScreenshot) {
  EXPECT_EQ(MakeScreenshotPortalSource(), nullptr);
}

// The portal's permission store, written as the portal writes it after its
// question. No permission removes the row.
void SetStoredPermission(const QString& app, const QStringList& permission) {
  const bool remove = permission.isEmpty();
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
      QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
      QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
      remove ? QStringLiteral("DeletePermission") : QStringLiteral("SetPermission"));
  if (remove) {
    call.setArguments({QStringLiteral("screenshot"), QStringLiteral("screenshot"), app});
  } else {
    call.setArguments(
        {QStringLiteral("screenshot"), true, QStringLiteral("screenshot"), app, permission});
  }
  // Removing a row that is not there is an error, and no matter.
  QDBusConnection::sessionBus().call(call);
}

QStringList StoredPermission(const QString& app) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
                                     QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
                                     QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
                                     QStringLiteral("GetPermission"));
  call.setArguments({QStringLiteral("screenshot"), QStringLiteral("screenshot"), app});
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().first().toStringList();
}

// A shot whose request the portal hands to its GNOME backend, which is ended
// while the shot waits for it (headless mutter has no shell to take a
// screenshot, and the backend would wait for ever): the portal answers 2.
// Ended again and again until the shot is answered: the bus starts it anew for
// a call that comes after, and only one ended while it holds the request fails
// the shot.
ScreenShot TakeWhileTheBackendFails(ScreenSource& source) {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  const QString backend = QStringLiteral("org.freedesktop.impl.portal.desktop.gnome");
  QTimer ender;
  QObject::connect(&ender, &QTimer::timeout, [&] {
    const QDBusReply<uint> pid = bus->servicePid(backend);
    if (pid.isValid()) ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
  });
  ender.start(1000);
  return source.Take();
}

// The portal answers a request with 2 both for a Deny it keeps and when its
// backend fails. Fault: on KDE from Plasma 6.4 a kept Deny was read as the
// desktop failing, so every tick passed without a shot and the run never
// ended. Where the portal calls its backend, the backend fails.
TEST(ScreenshotPortalPermission, AKeptDenyIsARefusalAndAFailureIsNot) {
  const QString program = QStringLiteral("cn.quenfold.Quenfold");
  const QString other = QStringLiteral("org.example.Other");
  struct Case {
    const char* name;
    std::vector<std::pair<QString, QString>> rows;  // app id → stored answer
    bool backend_fails;                             // else the portal answers from its store alone
    Outcome want;
  };
  const Case cases[] = {
      {"a Deny kept for programs the portal cannot name",
       {{QString(), "no"}},
       false,
       Outcome::kRefused},
      {"allowed, and the desktop failing", {{QString(), "yes"}}, true, Outcome::kUnreadable},
      {"allowed, another program denied",
       {{QString(), "yes"}, {other, "no"}},
       true,
       Outcome::kUnreadable},
  };
  // The store as it was, put back however the test ends.
  struct Kept {
    std::vector<std::pair<QString, QStringList>> rows;
    ~Kept() {
      for (const auto& row : rows) SetStoredPermission(row.first, row.second);
    }
  } kept;
  for (const QString& app : {QString(), program, other}) {
    kept.rows.emplace_back(app, StoredPermission(app));
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& row : kept.rows) SetStoredPermission(row.first, {});
    for (const auto& row : c.rows) SetStoredPermission(row.first, {row.second});
    const std::unique_ptr<ScreenSource> source = MakeScreenshotPortalSource(PortalNo::kCancelOnly);
    ASSERT_NE(source, nullptr);
    const ScreenShot shot = c.backend_fails ? TakeWhileTheBackendFails(*source) : source->Take();
    EXPECT_EQ(shot.outcome, c.want);
    EXPECT_TRUE(ImageOf(shot.picture).isNull());
  }
}

// Where the portal names a program outside a sandbox by the id it registered
// (xdg-desktop-portal 1.19 and later), the row of the programs it cannot name
// ("") holds other programs' answers. Fault: the program read that row too,
// and took another program's Deny for its own. Runs in a process of its own,
// as a program registers before its first portal call, and in a session of
// its own: a portal whose backend was ended skips the store at its next
// request.
TEST(ScreenshotPortalNamed, AnotherProgramsDenyIsNotTheProgramsOwn) {
  const QString program = QStringLiteral("cn.quenfold.Quenfold");
  const QDBusConnection bus = QDBusConnection::sessionBus();
  QDBusMessage introspect = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"),
      QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
  const QDBusReply<QString> xml = bus.call(introspect);
  ASSERT_TRUE(xml.isValid());
  if (!xml.value().contains(QLatin1String("org.freedesktop.host.portal.Registry"))) {
    GTEST_SKIP() << "this portal knows programs outside a sandbox by no id of their own";
  }
  // The menu entry, where the session's portal looks for it.
  const std::string applications = std::string(std::getenv("HOME")) + "/.local/share/applications";
  const std::string entry = applications + "/cn.quenfold.Quenfold.desktop";
  struct Kept {
    std::string entry;
    std::vector<std::pair<QString, QStringList>> rows;
    ~Kept() {
      ::unlink(entry.c_str());
      for (const auto& row : rows) SetStoredPermission(row.first, row.second);
    }
  } kept{entry, {{QString(), StoredPermission(QString())}, {program, StoredPermission(program)}}};
  ::mkdir(applications.c_str(), 0700);
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Quenfold\nExec=/bin/true\n";
  // A running portal notices a new entry only when its file monitor says so;
  // one started now reads the folder as it is.
  QDBusConnectionInterface* names = bus.interface();
  const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
  const QDBusReply<uint> pid = names->servicePid(portal);
  ASSERT_TRUE(pid.isValid());
  ASSERT_EQ(::kill(static_cast<pid_t>(pid.value()), SIGTERM), 0);
  for (int i = 0; i < 200 && names->isServiceRegistered(portal).value(); ++i) ::usleep(50000);
  ASSERT_FALSE(names->isServiceRegistered(portal).value()) << "the portal did not end";
  ASSERT_EQ(PortalAppId(bus), program);

  const std::unique_ptr<ScreenSource> source = MakeScreenshotPortalSource(PortalNo::kCancelOnly);
  ASSERT_NE(source, nullptr);
  // Its own Deny is its no; first, while the backend has never been ended.
  SetStoredPermission(program, {QStringLiteral("no")});
  SetStoredPermission(QString(), {QStringLiteral("yes")});
  EXPECT_EQ(source->Take().outcome, Outcome::kRefused);
  SetStoredPermission(program, {QStringLiteral("yes")});
  SetStoredPermission(QString(), {QStringLiteral("no")});
  EXPECT_EQ(TakeWhileTheBackendFails(*source).outcome, Outcome::kUnreadable);
}

// A fault fixed: once a shot had come, the portal's answers were never read
// as a no, and a person who took the permission back in the desktop's
// settings got a run that passed every tick silently, for ever. Needs a
// desktop that takes the shot: GNOME's portal has the shell take it.
TEST(ScreenshotPortalShell, ADenyGivenAfterAShotIsARefusal) {
  struct Kept {
    QStringList row = StoredPermission(QString());
    ~Kept() { SetStoredPermission(QString(), row); }
  } kept;
  SetStoredPermission(QString(), {QStringLiteral("yes")});
  const std::unique_ptr<ScreenSource> source = MakeScreenshotPortalSource(PortalNo::kCancelOnly);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(source->Take().outcome, Outcome::kTaken);
  SetStoredPermission(QString(), {QStringLiteral("no")});
  EXPECT_EQ(source->Take().outcome, Outcome::kRefused);
}

// "Ask" kept for the program has the portal ask before every screenshot: the
// run ends before the first question, and asks nothing.
TEST(ScreenshotPortalShell, AskBeforeEveryScreenshotEndsTheRunUnasked) {
  struct Kept {
    QStringList row = StoredPermission(QString());
    ~Kept() { SetStoredPermission(QString(), row); }
  } kept;
  for (const bool shot_first : {false, true}) {
    SCOPED_TRACE(shot_first ? "after a shot" : "at the first tick");
    SetStoredPermission(QString(), {QStringLiteral("yes")});
    const std::unique_ptr<ScreenSource> source = MakeScreenshotPortalSource(PortalNo::kCancelOnly);
    ASSERT_NE(source, nullptr);
    if (shot_first) {
      ASSERT_EQ(source->Take().outcome, Outcome::kTaken);
    }
    SetStoredPermission(QString(), {QStringLiteral("ask")});
    EXPECT_EQ(source->Take().outcome, Outcome::kRefused);
  }
}

}  // namespace
}  // namespace quenfold
