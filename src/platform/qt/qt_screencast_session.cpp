// The ScreenCast portal's session over D-Bus (see qt_screencast_session.h).
#include "platform/qt/qt_screencast_session.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <utility>

#include "platform/qt/qt_portal_identity.h"
#include "platform/qt/qt_portal_request.h"
#include "platform/qt/qt_screencast_token.h"

namespace quenfold {

namespace {

const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

constexpr std::uint32_t kSourceMonitor = 1;
constexpr std::uint32_t kCursorHidden = 1;
// Until the user takes the permission back: the desktop answers a token that
// lets a later session start without asking.
constexpr std::uint32_t kPersistUntilRevoked = 2;

// Hears the portal close a session from its side.
class ClosedListener final : public QObject {
  Q_OBJECT

 public:
  std::function<void()> ended;
  bool heard = false;

 public Q_SLOTS:
  void Closed(const QVariantMap&) {
    heard = true;
    if (ended) ended();
  }
};

}  // namespace

struct ScreenCastSessionState {
  QDBusConnection bus = QDBusConnection::sessionBus();
  std::uint32_t version = 0;
  std::uint32_t cursor_modes = 0;
  ClosedListener closed_listener;
  // The user has let the screen be shared in this run: a session that cannot
  // be opened again is the desktop failing from then on, not a refusal.
  bool granted_before = false;
  // The desktop's last answer, handed to the next session (portal version 4),
  // kept under the id the portal knows the program by, settled at the first
  // session.
  RestoreTokenStore token;
  bool token_named = false;

  unsigned sessions = 0;  // opened in this run

  // The session, while one is open; shared once the desktop answered Start.
  QString session;
  QString portal;  // the portal's unique name on the bus, when it opened
  bool shared = false;
  std::vector<CastMonitor> monitors;
  QDBusUnixFileDescriptor remote;
};

namespace {

// The streams of a started session: (node, properties) pairs.
std::vector<CastMonitor> ReadMonitors(const QVariant& value) {
  std::vector<CastMonitor> monitors;
  const auto argument = qvariant_cast<QDBusArgument>(value);
  if (argument.currentType() != QDBusArgument::ArrayType) return monitors;
  argument.beginArray();
  while (!argument.atEnd()) {
    CastMonitor m;
    QVariantMap properties;
    argument.beginStructure();
    argument >> m.node >> properties;
    argument.endStructure();
    // Both are pairs of integers.
    auto pair = [&](const QString& name) -> std::optional<std::pair<int, int>> {
      const QVariant v = properties.value(name);
      if (!v.isValid()) return std::nullopt;
      const auto a = qvariant_cast<QDBusArgument>(v);
      int first = 0, second = 0;
      a.beginStructure();
      a >> first >> second;
      a.endStructure();
      return std::pair(first, second);
    };
    if (const auto position = pair(QStringLiteral("position"))) {
      m.position = QPoint(position->first, position->second);
    }
    if (const auto size = pair(QStringLiteral("size"))) {
      if (size->first > 0 && size->second > 0) m.size = QSize(size->first, size->second);
    }
    monitors.push_back(m);
  }
  argument.endArray();
  return monitors;
}

}  // namespace

std::unique_ptr<ScreenCastSession> ScreenCastSession::Offered() {
  auto s = std::make_unique<ScreenCastSessionState>();
  const QVariant types =
      PortalProperty(s->bus, kScreenCast, QStringLiteral("AvailableSourceTypes"));
  if (!types.isValid() || (types.toUInt() & kSourceMonitor) == 0) return nullptr;
  s->version = PortalProperty(s->bus, kScreenCast, QStringLiteral("version")).toUInt();
  s->cursor_modes =
      PortalProperty(s->bus, kScreenCast, QStringLiteral("AvailableCursorModes")).toUInt();
  return std::unique_ptr<ScreenCastSession>(new ScreenCastSession(std::move(s)));
}

ScreenCastSession::ScreenCastSession(std::unique_ptr<ScreenCastSessionState> state)
    : s_(std::move(state)) {}

ScreenCastSession::~ScreenCastSession() { Close(); }

ScreenCastSession::Opened ScreenCastSession::Open(std::function<void()> ended) {
  ScreenCastSessionState& s = *s_;
  Close();
  if (!std::exchange(s.token_named, true)) {
    s.token = UserRestoreTokenStore(PortalAppId(s.bus).toStdString());
  }
  s.closed_listener.ended = std::move(ended);
  // The user's no stands beyond this session: the token's earlier yes is
  // still honoured until it is forgotten.
  auto refused = [&s] {
    ForgetRestoreToken(s.token);
    return Opened::kRefused;
  };
  // A handle of its own for every session: the portal may still be closing
  // the one before, and takes a second session of the same handle badly
  // (xdg-desktop-portal 1.16 aborts).
  const QString handle_token = QStringLiteral("quenfold%1").arg(++s.sessions);
  PortalAnswer created = CallPortal(s.bus, kScreenCast, QStringLiteral("CreateSession"), {},
                                    {{QStringLiteral("session_handle_token"), handle_token}});
  // Nothing is asked before Start: an answer other than a session here is
  // the desktop's (not ready yet, or unable to cast), never the user's.
  const QString session = created.results.value(QStringLiteral("session_handle")).toString();
  if (created.kind != PortalAnswer::Kind::kGranted || session.isEmpty()) return Opened::kFailed;
  s.session = session;
  s.portal = s.bus.interface()->serviceOwner(QString::fromLatin1(kPortalService));
  s.bus.connect(QString::fromLatin1(kPortalService), s.session, kSession, QStringLiteral("Closed"),
                &s.closed_listener, SLOT(Closed(QVariantMap)));
  const QDBusObjectPath handle(session);

  QVariantMap select{{QStringLiteral("types"), kSourceMonitor}, {QStringLiteral("multiple"), true}};
  // The Print Screen key leaves the pointer out of the picture on most
  // desktops, and a shot of the screen is what the key would give.
  if ((s.cursor_modes & kCursorHidden) != 0 && s.version >= 2) {
    select.insert(QStringLiteral("cursor_mode"), kCursorHidden);
  }
  const bool persists = s.version >= 4;
  const QString restore_token = QStringLiteral("restore_token");
  if (persists) {
    select.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
    // A token the desktop no longer honours (its monitor gone, its
    // permission revoked) makes it ask, as without one.
    const std::string& token = TokenToRestore(s.token);
    if (!token.empty()) select.insert(restore_token, QString::fromStdString(token));
  }
  PortalAnswer selected = CallPortal(s.bus, kScreenCast, QStringLiteral("SelectSources"),
                                     {QVariant::fromValue(handle)}, select);
  // A token the portal cannot even take (damaged, or of a form it no longer
  // accepts) fails the call instead of asking; kept, it would fail every
  // start from now on.
  if (selected.error == QLatin1String(kPortalInvalidArgument) && select.contains(restore_token)) {
    ForgetRestoreToken(s.token);
    select.remove(restore_token);
    selected = CallPortal(s.bus, kScreenCast, QStringLiteral("SelectSources"),
                          {QVariant::fromValue(handle)}, select);
  }
  if (selected.kind != PortalAnswer::Kind::kGranted) return Opened::kFailed;

  // The desktop asks the user here, unless it restores the token's answer.
  PortalAnswer started = CallPortal(s.bus, kScreenCast, QStringLiteral("Start"),
                                    {QVariant::fromValue(handle), QString()}, {});
  if (IsRefusal(started, s.granted_before)) return refused();
  if (started.kind != PortalAnswer::Kind::kGranted) return Opened::kFailed;
  s.granted_before = true;
  s.shared = true;
  // A token may be honoured once: the next session needs this answer's, or none.
  if (persists) {
    KeepRestoreToken(s.token, started.results.value(restore_token).toString().toStdString());
  }
  s.monitors = ReadMonitors(started.results.value(QStringLiteral("streams")));
  if (s.monitors.empty()) return Opened::kFailed;

  QDBusMessage open = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService),
                                                     QString::fromLatin1(kPortalPath), kScreenCast,
                                                     QStringLiteral("OpenPipeWireRemote"));
  open.setArguments({QVariant::fromValue(handle), QVariantMap()});
  const QDBusMessage reply = s.bus.call(open);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return Opened::kFailed;
  }
  s.remote = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
  if (!s.remote.isValid()) return Opened::kFailed;
  return Opened::kOpen;
}

void ScreenCastSession::Close(Next next) {
  ScreenCastSessionState& s = *s_;
  // Rather than take the screen back unasked after the user stopped sharing,
  // in this run or the next.
  if (s.shared && next == Next::kAsk) ForgetRestoreToken(s.token);
  s.shared = false;
  s.closed_listener.heard = false;
  if (!s.session.isEmpty()) {
    s.bus.disconnect(QString::fromLatin1(kPortalService), s.session, kSession,
                     QStringLiteral("Closed"), &s.closed_listener, SLOT(Closed(QVariantMap)));
    // Nobody waits for the answer: a session the desktop closed first
    // answers with an error.
    s.bus.send(QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), s.session,
                                              kSession, QStringLiteral("Close")));
  }
  s.closed_listener.ended = nullptr;
  s.session.clear();
  s.monitors.clear();
  s.remote = QDBusUnixFileDescriptor();
}

bool ScreenCastSession::open() const { return s_->remote.isValid(); }

bool ScreenCastSession::closed_by_desktop() const { return s_->closed_listener.heard; }

bool ScreenCastSession::portal_restarted() const {
  const ScreenCastSessionState& s = *s_;
  return s.session.isEmpty() ||
         s.bus.interface()->serviceOwner(QString::fromLatin1(kPortalService)).value() != s.portal;
}

const std::vector<CastMonitor>& ScreenCastSession::monitors() const { return s_->monitors; }

int ScreenCastSession::remote() const { return s_->remote.fileDescriptor(); }

}  // namespace quenfold

#include "qt_screencast_session.moc"
