// Who the desktop portal takes this program for: the app id under which it
// keeps the person's answers (stored permissions, screen-share tokens). A
// program outside a sandbox is known by the id it registered with the portal
// (org.freedesktop.host.portal.Registry, xdg-desktop-portal 1.19 and later,
// for an id whose menu entry is installed), else by the systemd unit a
// launcher started it in (app-<launcher>-<id>-<n>.scope), else as "", the row
// every such program shares. The toolkit registers by itself from Qt 6.10.1;
// older ones never do. Internal to platform/qt.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <filesystem>
#include <string_view>

namespace quenfold {

// The id the portal knows this program by, `kAppId` or "". The first call
// registers the program where its menu entry is installed and nobody has yet,
// which the portal takes only before any other call of the program: every
// portal call goes through here first. A portal that restarted has forgotten
// the registration, and is told again.
QString PortalAppId(const QDBusConnection& bus);

// Whether a systemd unit's name says a launcher started `app_id` in it, read
// as the portal reads it.
bool UnitNamesApp(std::string_view unit, std::string_view app_id);

// Whether `app_id`'s menu entry (<app_id>.desktop) is in one of the data
// folders the environment names (XDG_DATA_HOME or HOME's .local/share, then
// XDG_DATA_DIRS or /usr/local/share:/usr/share), where the portal looks.
bool MenuEntryInstalled(std::string_view app_id, const char* xdg_data_home, const char* home,
                        const char* xdg_data_dirs);

}  // namespace quenfold
