// Calls to the desktop portal (org.freedesktop.portal.Desktop) that answer
// later, through a Request object's Response signal: the screen-share
// question, the screenshot. Shared by the portal screen sources; supports the
// session bus only, where the portal lives.
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace quenfold {

inline constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";

struct PortalAnswer {
  enum class Kind {
    kGranted,  // response 0: the results hold the answer
    kRefused,  // response 1 (the user cancelled) or 2 (the desktop declined)
    kFailed,   // no answer: the call failed, or the portal went away meanwhile
  };
  Kind kind = Kind::kFailed;
  QVariantMap results;
};

// Calls `method` of `interface` with `arguments` followed by `options` (a
// handle_token is added) and waits in a local event loop for its Response;
// the toolkit's events run meanwhile, since the answer may wait for the user.
PortalAnswer CallPortal(const QDBusConnection& bus, const QString& interface, const QString& method,
                        QList<QVariant> arguments, QVariantMap options);

// A property of a portal interface; an invalid QVariant when the portal or the
// interface is absent. Asks nothing of the user.
QVariant PortalProperty(const QDBusConnection& bus, const QString& interface, const QString& name);

}  // namespace quenfold
