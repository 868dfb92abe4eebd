// Portal calls that answer through a Request object (see qt_portal_request.h).
#include "platform/qt/qt_portal_request.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QObject>
#include <atomic>
#include <optional>

#include "platform/qt/qt_portal_identity.h"

namespace quenfold {

namespace {

// A property read at start-up must not hold the window back long where the
// portal hangs; a healthy one answers in milliseconds.
constexpr int kPropertyTimeoutMs = 5000;

// Carries one Response from the portal out of the nested event loop: `code` stays empty until the
// signal arrives, so an empty code after the loop means the portal went away instead of answering.
class ResponseWaiter final : public QObject {
  Q_OBJECT

 public:
  QEventLoop loop;
  std::optional<uint> code;
  QVariantMap results;

 public Q_SLOTS:
  void Response(uint response, const QVariantMap& answer) {
    code = response;
    results = answer;
    loop.quit();
  }
  // Quits without a code, which CallPortal turns into the default kFailed answer.
  void PortalGone() { loop.quit(); }
};

// The Request object's path is known before the call, so the answer cannot
// come before we listen for it.
QString RequestPath(const QDBusConnection& bus, const QString& token) {
  // The unique bus name without its leading colon, dots made underscores: ":1.42" with token
  // "quenfold3" gives ".../request/1_42/quenfold3".
  QString sender = bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

// Subscribes (`on`) or unsubscribes the waiter's Response slot for one Request path; the result is
// the bus's own success flag.
bool Listen(QDBusConnection& bus, const QString& path, ResponseWaiter* waiter, bool on) {
  const QString service = QString::fromLatin1(kPortalService);
  const QString interface = QStringLiteral("org.freedesktop.portal.Request");
  const QString name = QStringLiteral("Response");
  const char* slot = SLOT(Response(uint, QVariantMap));
  return on ? bus.connect(service, path, interface, name, waiter, slot)
            : bus.disconnect(service, path, interface, name, waiter, slot);
}

}  // namespace

PortalAnswer CallPortal(const QDBusConnection& connection, const QString& interface,
                        const QString& method, QList<QVariant> arguments, QVariantMap options) {
  // Each call takes the next number, so no two calls of a run share a token or a Request path.
  static std::atomic<unsigned> counter{0};
  QDBusConnection bus = connection;
  // The portal takes the program's name only before its first call.
  PortalAppId(bus);
  const QString token = QStringLiteral("quenfold%1").arg(++counter);
  options.insert(QStringLiteral("handle_token"), token);
  arguments.append(options);

  ResponseWaiter waiter;
  QString path = RequestPath(bus, token);
  // Listening starts before the call is sent; where the bus refuses the match, the default kFailed
  // answer comes back at once.
  if (!Listen(bus, path, &waiter, true)) return {};
  // Without this watcher, a portal that exits mid-question would leave the loop below waiting
  // forever.
  QDBusServiceWatcher watcher(QString::fromLatin1(kPortalService), bus,
                              QDBusServiceWatcher::WatchForUnregistration);
  QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &waiter,
                   &ResponseWaiter::PortalGone);

  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath), interface, method);
  call.setArguments(arguments);
  const QDBusMessage reply = bus.call(call);
  // A refused call stops listening; only a D-Bus error fills in `error`, so a reply with no
  // arguments has none.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    Listen(bus, path, &waiter, false);
    PortalAnswer refused;
    if (reply.type() == QDBusMessage::ErrorMessage) refused.error = reply.errorName();
    return refused;
  }
  // A portal older than handle tokens names another object.
  const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
  // Moves the subscription to the object the portal actually named.
  if (!handle.isEmpty() && handle != path) {
    Listen(bus, path, &waiter, false);
    path = handle;
    Listen(bus, path, &waiter, true);
  }
  // Runs the loop only while no code has been set; it ends on Response or on the portal leaving
  // the bus.
  if (!waiter.code) waiter.loop.exec();
  Listen(bus, path, &waiter, false);

  PortalAnswer answer;
  if (!waiter.code) return answer;
  // Response 0 is granted, 1 cancelled, and any other value, such as 2, counts as ended.
  answer.kind = *waiter.code == 0   ? PortalAnswer::Kind::kGranted
                : *waiter.code == 1 ? PortalAnswer::Kind::kCancelled
                                    : PortalAnswer::Kind::kEnded;
  answer.results = std::move(waiter.results);
  return answer;
}

// Reads one property through org.freedesktop.DBus.Properties.Get at the portal's object path on
// `service`, and unwraps the reply's variant.
QVariant PortalProperty(const QDBusConnection& bus, const QString& interface, const QString& name,
                        const QString& service) {
  if (!bus.isConnected()) return {};
  QDBusMessage call = QDBusMessage::createMethodCall(
      service, QString::fromLatin1(kPortalPath), QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  call.setArguments({interface, name});
  // A bounded wait, so a hung portal costs at most five seconds.
  const QDBusMessage reply = bus.call(call, QDBus::Block, kPropertyTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

}  // namespace quenfold

#include "qt_portal_request.moc"
