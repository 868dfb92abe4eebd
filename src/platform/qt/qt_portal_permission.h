// The desktop portal's permission store (org.freedesktop.impl.portal.PermissionStore
// on the session bus), where the portal keeps what the user answered to its
// questions, by table, entry and app id. Read only, to tell a person's no from
// a desktop's failure where the portal answers both alike. Internal to
// platform/qt.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace quenfold {

// Whether the store holds `answer` ("no", "ask") for `app_id` (see
// PortalAppId) in `table`'s entry `id`: another program's answer, in the row
// of a program the portal cannot name, is not this one's once it has a name. A store that is not
// running (it is not started for this), an entry or table that does not exist and any error hold
// nothing.
bool PermissionStoreHolds(const QDBusConnection& bus, const QString& table, const QString& id,
                          const QString& app_id, const QString& answer);

}  // namespace quenfold
