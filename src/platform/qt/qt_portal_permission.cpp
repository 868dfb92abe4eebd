#include "platform/qt/qt_portal_permission.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QMap>
#include <QStringList>

namespace quenfold {

namespace {

// The store is a small local service; a store that takes longer is as good as
// none.
constexpr int kStoreTimeoutMs = 5000;

}  // namespace

bool PermissionStoreHolds(const QDBusConnection& bus, const QString& table, const QString& id,
                          const QString& app_id, const QString& answer) {
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
      QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
      QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("Lookup"));
  call.setArguments({table, id});
  // The portal that answered runs the store; one that is not running holds
  // no answer of this session's portal, and starting it would only say so.
  call.setAutoStartService(false);
  const QDBusMessage reply = bus.call(call, QDBus::Block, kStoreTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  // a{sas}: app id → that app's permissions; the portal writes one word,
  // "yes", "no" or "ask", and reads any other list as no answer.
  const QVariant first = reply.arguments().first();
  if (!first.canConvert<QDBusArgument>()) return false;
  const QDBusArgument argument = first.value<QDBusArgument>();
  if (argument.currentSignature() != QLatin1String("a{sas}")) return false;
  QMap<QString, QStringList> permissions;
  argument >> permissions;
  return permissions.value(app_id) == QStringList{answer};
}

}  // namespace quenfold
