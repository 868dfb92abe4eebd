// The desktop portal's permission store (org.freedesktop.impl.portal.PermissionStore
// on the session bus), where the portal keeps what the user answered to its
// questions, by table, entry and app id. Read only, to tell a person's no from
// a desktop's failure where the portal answers both alike. Internal to
// platform/qt.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

namespace quenfold {

// The app ids the portal may know this program by: "" (every program outside
// a sandbox that the portal cannot name) and the program's desktop file name
// (from a launcher's systemd scope named after its menu entry, or the
// portal's host registry, where Qt registers it and the entry is installed).
QStringList HostAppIds();

// Whether the store holds `answer` ("no", "ask") for any of `app_ids` in
// `table`'s entry `id`. A store that is not running (it is not started for
// this), an entry or table that does not exist and any error hold nothing.
bool PermissionStoreHolds(const QDBusConnection& bus, const QString& table, const QString& id,
                          const QStringList& app_ids, const QString& answer);

}  // namespace quenfold
