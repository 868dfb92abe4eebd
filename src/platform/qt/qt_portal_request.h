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
    kGranted,    // response 0: the results hold the answer
    kCancelled,  // response 1: the user cancelled
    kEnded,      // response 2: ended another way (the desktop declined, or failed)
    kFailed,     // no answer: the call failed, or the portal went away meanwhile
  };
  Kind kind = Kind::kFailed;
  QVariantMap results;
  // Where the portal refused the call itself: its D-Bus error's name.
  QString error;
};

// The portal's answer to arguments it cannot take (a malformed restore token,
// say), as opposed to one that cannot be served now.
inline constexpr char kPortalInvalidArgument[] = "org.freedesktop.portal.Error.InvalidArgument";

// Whether an answer is the user's or the desktop's refusal to hand the screen
// out. The user's Cancel always is. An interaction "ended another way" is one
// only until the desktop has handed the screen out in this run: after that it
// is the desktop failing (its backend or compositor gone away), and the next
// shot asks again rather than end the program.
inline bool IsRefusal(const PortalAnswer& answer, bool granted_before) {
  return answer.kind == PortalAnswer::Kind::kCancelled ||
         (answer.kind == PortalAnswer::Kind::kEnded && !granted_before);
}

// Calls `method` of `interface` with `arguments` followed by `options` (a
// handle_token is added) and waits in a local event loop for its Response;
// the toolkit's events run meanwhile, since the answer may wait for the user.
PortalAnswer CallPortal(const QDBusConnection& bus, const QString& interface, const QString& method,
                        QList<QVariant> arguments, QVariantMap options);

// A property of a portal interface; an invalid QVariant when the portal or the
// interface is absent. Asks nothing of the user. `service` is the portal, or
// one of its desktop's backends, which serve the same object path.
QVariant PortalProperty(const QDBusConnection& bus, const QString& interface, const QString& name,
                        const QString& service = QString::fromLatin1(kPortalService));

}  // namespace quenfold
