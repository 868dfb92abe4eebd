// How the program works out the id the desktop portal knows it by: the
// launcher's systemd unit, read as the portal reads it, and where the portal
// looks for the menu entry an id needs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/qt/qt_portal_identity.h"

namespace quenfold {
namespace {

namespace fs = std::filesystem;

constexpr char kId[] = "cn.quenfold.Quenfold";

TEST(UnitNamesApp, ReadsTheLaunchersUnitsAsThePortalDoes) {
  struct Case {
    const char* unit;
    bool names;
  };
  const Case cases[] = {
      {"app-gnome-cn.quenfold.Quenfold-4711.scope", true},
      {"app-cn.quenfold.Quenfold-4711.scope", true},
      {"app-kde-cn.quenfold.Quenfold-a1b2.slice", true},
      {"app-cn.quenfold.Quenfold.service", true},
      {"app-cn.quenfold.Quenfold@c0ffee.service", true},
      {"app-gnome-cn.quenfold.Quenfold-autostart.service", true},
      // Another program whose id begins as this one's.
      {"app-gnome-cn.quenfold.QuenfoldBeta-4711.scope", false},
      {"app-gnome-cn.quenfold.Quenfold.Helper-4711.scope", false},
      // Started from a terminal, or not by a launcher at all.
      {"vte-spawn-0c1d.scope", false},
      {"session-2.scope", false},
      {"app-gnome-org.gnome.Terminal-4711.scope", false},
      {"app-cn.quenfold.Quenfold-47-11.scope", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnitNamesApp(c.unit, kId), c.names) << c.unit;
  }
}

TEST(MenuEntryInstalled, LooksWhereThePortalLooks) {
  std::string name = (fs::temp_directory_path() / "quenfold-menu-XXXXXX").native();
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  const fs::path root = name;
  auto entry_in = [&](const char* folder) {
    fs::create_directories(root / folder / "applications");
    std::ofstream(root / folder / "applications" / (std::string(kId) + ".desktop")) << "\n";
  };
  entry_in("home/.local/share");
  entry_in("data");
  entry_in("system");
  fs::create_directories(root / "folder" / "applications" / (std::string(kId) + ".desktop"));
  const std::string home = (root / "home").native();
  const std::string data = (root / "data").native();
  const std::string empty = (root / "empty").native();
  const std::string folder = (root / "folder").native();
  const std::string dirs = "relative:" + folder + ":" + (root / "system").native();
  struct Case {
    const char* what;
    const char* data_home;
    const char* home;
    const char* data_dirs;
    bool installed;
  };
  const Case cases[] = {
      {"the user's own data folder", nullptr, home.c_str(), empty.c_str(), true},
      {"XDG_DATA_HOME", data.c_str(), empty.c_str(), empty.c_str(), true},
      {"XDG_DATA_HOME, not HOME, where it is set", empty.c_str(), home.c_str(), empty.c_str(),
       false},
      {"a relative XDG_DATA_HOME is not used", "data", home.c_str(), empty.c_str(), true},
      {"a later folder of XDG_DATA_DIRS; a folder in the entry's place is none", empty.c_str(),
       nullptr, dirs.c_str(), true},
      {"nowhere", empty.c_str(), nullptr, folder.c_str(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MenuEntryInstalled(kId, c.data_home, c.home, c.data_dirs), c.installed) << c.what;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace quenfold
