// Listening for the session's lock on D-Bus (see qt_lock_watch.h). Every
// service is heard the same way: its word cached, asked once when it appears
// (never started for the asking), changed by its signal, forgotten when it
// leaves the bus. The state lives in one struct.
#include "platform/qt/qt_lock_watch.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>
#include <utility>
#include <vector>

namespace quenfold {

namespace {

// The screensaver interfaces on the session bus: each service is named as its
// interface and answers GetActive at its path. KDE Plasma's locker and
// light-locker offer the freedesktop one (light-locker the GNOME one too).
// KDE Plasma's locker says a second ahead that it is about to lock, while
// KWin already draws the lock screen and still hands out screenshots of it;
// its "active" comes only once the lock holds.
struct ScreenSaverName {
  const char* name;
  const char* path;
  const char* about_to_lock;  // the interface of an AboutToLock signal, if any
};
constexpr ScreenSaverName kScreenSavers[] = {
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", nullptr},
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.kde.screensaver"},
    {"org.xfce.ScreenSaver", "/org/xfce/ScreenSaver", nullptr},
    {"org.mate.ScreenSaver", "/org/mate/ScreenSaver", nullptr},
    {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver", nullptr},
};
// A lock announced ahead holds until the locker's own word says locked or
// not: on a loaded machine the word came more than 5 s after the
// announcement, and the ticks between photographed the lock screen. One that
// never comes (the locker failed) holds no longer than this, after which the
// locker is asked.
constexpr int kAboutToLockMs = 30000;

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Session = QStringLiteral("org.freedesktop.login1.Session");
const QString kLockedHint = QStringLiteral("LockedHint");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Hears one service's signals and answers, and dies with its announcer, so
// that nothing comes in for an announcer that is gone.
class Listener final : public QObject {
  Q_OBJECT

 public:
  std::function<void(const QDBusMessage&)> heard;

 public Q_SLOTS:
  void Heard(const QDBusMessage& message) { heard(message); }
};

// One service that may announce the lock.
struct Announcer {
  QDBusConnection bus;
  QString service;
  QString interface;
  bool logind = false;    // else a screensaver
  QString path;           // the object asked; logind's is this session's, once found
  QString about_to_lock;  // the interface of its AboutToLock signal, if it has one
  bool on = false;        // its last word
  // A lock announced ahead (AboutToLock), not yet confirmed or taken back by
  // the locker's word; counts the announcements, so that the bound of an
  // earlier one does not end a later one.
  bool announced = false;
  unsigned announcements = 0;
  // Counts what was heard, so that an answer asked for before a signal or a
  // change of owner never overrides what came after it.
  unsigned heard = 0;
  Listener listener;
  Listener ahead;  // hears AboutToLock
  std::unique_ptr<QDBusServiceWatcher> owner;

  explicit Announcer(QDBusConnection connection) : bus(std::move(connection)) {}
};

bool BoolOf(QVariant value) {
  if (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
  return value.metaType().id() == QMetaType::Bool && value.toBool();
}

}  // namespace

struct LockWatchState {
  std::function<void()> changed;
  std::vector<std::unique_ptr<Announcer>> announcers;
};

namespace {

void Set(LockWatchState& s, Announcer& a, bool on) {
  if (a.on == on) return;
  a.on = on;
  if (s.changed) s.changed();
}

QDBusMessage Call(const Announcer& a, const QString& path, const QString& interface,
                  const QString& method, const QList<QVariant>& arguments = {}) {
  QDBusMessage call = QDBusMessage::createMethodCall(a.service, path, interface, method);
  call.setArguments(arguments);
  // Asking must not start a service that is not running.
  call.setAutoStartService(false);
  return call;
}

// Sends `call` and hands its reply to `answered`, unless something was heard
// from the service meanwhile.
template <typename Answered>
void Ask(Announcer& a, const QDBusMessage& call, Answered answered) {
  const unsigned heard = a.heard;
  auto* pending = new QDBusPendingCallWatcher(a.bus.asyncCall(call), &a.listener);
  QObject::connect(pending, &QDBusPendingCallWatcher::finished, &a.listener,
                   [&a, heard, pending, answered] {
                     pending->deleteLater();
                     if (a.heard != heard) return;
                     const QDBusMessage reply = pending->reply();
                     answered(reply.type() == QDBusMessage::ReplyMessage ? reply.arguments()
                                                                         : QList<QVariant>());
                   });
}

void AskWord(LockWatchState& s, Announcer& a) {
  const QDBusMessage call =
      a.logind ? Call(a, a.path, kProperties, QStringLiteral("Get"), {kLogin1Session, kLockedHint})
               : Call(a, a.path, a.interface, QStringLiteral("GetActive"));
  Ask(a, call, [&s, &a](const QList<QVariant>& reply) { Set(s, a, BoolOf(reply.value(0))); });
}

void Listen(Announcer& a, const QString& path, bool on) {
  // A screensaver's signal is heard from any of its objects: KDE Plasma's
  // locker serves the same one at two paths.
  const QString name =
      a.logind ? QStringLiteral("PropertiesChanged") : QStringLiteral("ActiveChanged");
  const QString interface = a.logind ? kProperties : a.interface;
  const char* slot = SLOT(Heard(QDBusMessage));
  if (on) {
    a.bus.connect(a.service, path, interface, name, &a.listener, slot);
  } else {
    a.bus.disconnect(a.service, path, interface, name, &a.listener, slot);
  }
}

// logind's "auto" session is the caller's own, or, for a program outside any
// session (one a user service started), the user's graphical one; its
// signals come from its real path.
void FindSession(LockWatchState& s, Announcer& a) {
  const QDBusMessage call = Call(a, QStringLiteral("/org/freedesktop/login1"),
                                 QStringLiteral("org.freedesktop.login1.Manager"),
                                 QStringLiteral("GetSession"), {QStringLiteral("auto")});
  Ask(a, call, [&s, &a](const QList<QVariant>& reply) {
    const QString path = qvariant_cast<QDBusObjectPath>(reply.value(0)).path();
    if (path != a.path) {
      if (!a.path.isEmpty()) Listen(a, a.path, false);
      a.path = path;
      if (!path.isEmpty()) Listen(a, path, true);
    }
    if (path.isEmpty()) {
      Set(s, a, false);
    } else {
      AskWord(s, a);
    }
  });
}

// The locker has said whether the session is locked, through logind: a lock
// announced ahead is now its screensaver's word, asked afresh (it may say
// active a moment later; logind's word covers the moment).
void EndAnnouncements(LockWatchState& s) {
  for (auto& a : s.announcers) {
    if (!a->announced) continue;
    a->announced = false;
    ++a->heard;
    AskWord(s, *a);
  }
}

void Heard(LockWatchState& s, Announcer& a, const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  if (!a.logind) {
    ++a.heard;
    a.announced = false;
    Set(s, a, BoolOf(args.value(0)));
    return;
  }
  if (message.path() != a.path || args.value(0).toString() != kLogin1Session) return;
  const QVariantMap changed = qdbus_cast<QVariantMap>(args.value(1));
  if (changed.contains(kLockedHint)) {
    ++a.heard;
    Set(s, a, BoolOf(changed.value(kLockedHint)));
    EndAnnouncements(s);
  } else if (qdbus_cast<QStringList>(args.value(2)).contains(kLockedHint)) {
    ++a.heard;
    AskWord(s, a);
    EndAnnouncements(s);
  }
}

void Start(LockWatchState& s, Announcer& a) {
  a.listener.heard = [&s, &a](const QDBusMessage& message) { Heard(s, a, message); };
  a.owner = std::make_unique<QDBusServiceWatcher>(a.service, a.bus,
                                                  QDBusServiceWatcher::WatchForOwnerChange);
  QObject::connect(a.owner.get(), &QDBusServiceWatcher::serviceOwnerChanged, &a.listener,
                   [&s, &a](const QString&, const QString&, const QString& new_owner) {
                     ++a.heard;
                     a.announced = false;
                     if (new_owner.isEmpty()) {
                       Set(s, a, false);
                     } else if (a.logind) {
                       FindSession(s, a);
                     } else {
                       AskWord(s, a);
                     }
                   });
  if (!a.about_to_lock.isEmpty()) {
    // Locked from the announcement on, until the locker's word. Its
    // GetActive says not active until the lock holds, so it is asked only
    // once the bound has passed with no word, and then taken as it is.
    a.ahead.heard = [&s, &a](const QDBusMessage&) {
      ++a.heard;
      a.announced = true;
      const unsigned announcement = ++a.announcements;
      Set(s, a, true);
      QTimer::singleShot(kAboutToLockMs, &a.ahead, [&s, &a, announcement] {
        if (!a.announced || a.announcements != announcement) return;
        a.announced = false;
        ++a.heard;
        AskWord(s, a);
      });
    };
    a.bus.connect(a.service, QString(), a.about_to_lock, QStringLiteral("AboutToLock"), &a.ahead,
                  SLOT(Heard(QDBusMessage)));
  }
  if (a.logind) {
    FindSession(s, a);
  } else {
    Listen(a, QString(), true);
    AskWord(s, a);
  }
}

}  // namespace

LockWatch::LockWatch(std::function<void()> changed) : s_(std::make_unique<LockWatchState>()) {
  LockWatchState& s = *s_;
  s.changed = std::move(changed);
  if (QDBusConnection system = QDBusConnection::systemBus(); system.isConnected()) {
    auto a = std::make_unique<Announcer>(system);
    a->service = kLogin1;
    a->interface = kLogin1Session;
    a->logind = true;
    s.announcers.push_back(std::move(a));
  }
  if (QDBusConnection session = QDBusConnection::sessionBus(); session.isConnected()) {
    for (const ScreenSaverName& name : kScreenSavers) {
      auto a = std::make_unique<Announcer>(session);
      a->service = a->interface = QString::fromLatin1(name.name);
      a->path = QString::fromLatin1(name.path);
      if (name.about_to_lock != nullptr) a->about_to_lock = QString::fromLatin1(name.about_to_lock);
      s.announcers.push_back(std::move(a));
    }
  }
  for (auto& a : s.announcers) Start(s, *a);
}

LockWatch::~LockWatch() = default;

bool LockWatch::Locked() const {
  for (const auto& a : s_->announcers) {
    // A bus that is gone takes its announcements with it.
    if (a->on && a->bus.isConnected()) return true;
  }
  return false;
}

}  // namespace quenfold

#include "qt_lock_watch.moc"
