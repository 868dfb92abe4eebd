// The app id the desktop portal knows this program by (see
// qt_portal_identity.h).
#include "platform/qt/qt_portal_identity.h"

#include <sys/stat.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/identity.h"
#include "platform/qt/qt_portal_request.h"

namespace quenfold {

namespace {

// The registry is a method of the running portal; one that takes longer is
// as good as none, and the program is then known as it would be without.
constexpr int kRegistryTimeoutMs = 5000;

struct PortalIdentityState {
  bool settled = false;
  QString app_id;
  // The portal instance that registered the program: a restarted one starts
  // with no registrations.
  QString registered_with;
};

PortalIdentityState& State() {
  static PortalIdentityState state;
  return state;
}

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool AllAlnum(std::string_view text) {
  for (const char c : text) {
    if (!IsAlnum(c)) return false;
  }
  return true;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// After the id in a unit's name: -<n>.scope, -<n>.slice, .service,
// @<n>.service or -autostart.service.
bool IsUnitTail(std::string_view tail) {
  for (const std::string_view kind : {std::string_view(".scope"), std::string_view(".slice")}) {
    if (tail.size() > kind.size() && tail[0] == '-' && EndsWith(tail, kind) &&
        AllAlnum(tail.substr(1, tail.size() - 1 - kind.size()))) {
      return true;
    }
  }
  constexpr std::string_view kService = ".service";
  if (tail == kService || tail == "-autostart.service") return true;
  return tail.size() > kService.size() && tail[0] == '@' && EndsWith(tail, kService) &&
         AllAlnum(tail.substr(1, tail.size() - 1 - kService.size()));
}

// The systemd unit of this process, the last part of its cgroup (v2) path;
// empty where there is none.
std::string OwnUnit() {
  std::ifstream cgroup("/proc/self/cgroup");
  std::string line;
  while (std::getline(cgroup, line)) {
    if (line.rfind("0::", 0) != 0) continue;
    const std::size_t slash = line.rfind('/');
    return slash == std::string::npos ? std::string() : line.substr(slash + 1);
  }
  return {};
}

QString PortalOwner(const QDBusConnection& bus) {
  const QDBusConnectionInterface* names = bus.interface();
  if (names == nullptr) return {};
  const QDBusReply<QString> owner = names->serviceOwner(QString::fromLatin1(kPortalService));
  return owner.isValid() ? owner.value() : QString();
}

// Registers the program with the portal under its id: true where the portal
// now knows it by that id. A portal the toolkit registered with already
// answers that the connection has an id, which can only be that one, as no
// other call of the program's has reached the portal yet.
bool Register(QDBusConnection bus, const QString& app_id) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
      QStringLiteral("org.freedesktop.host.portal.Registry"), QStringLiteral("Register"));
  call.setArguments({app_id, QVariantMap()});
  const QDBusMessage reply = bus.call(call, QDBus::Block, kRegistryTimeoutMs);
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  // A portal without the registry (before 1.19), an entry it could not find,
  // a sandbox: the portal goes on knowing the program as before.
  return reply.type() == QDBusMessage::ErrorMessage &&
         reply.errorMessage().contains(QLatin1String("already associated"));
}

}  // namespace

bool UnitNamesApp(std::string_view unit, std::string_view app_id) {
  constexpr std::string_view kPrefix = "app-";
  if (app_id.empty() || unit.rfind(kPrefix, 0) != 0) return false;
  unit.remove_prefix(kPrefix.size());
  auto names = [app_id](std::string_view rest) {
    return rest.rfind(app_id, 0) == 0 && IsUnitTail(rest.substr(app_id.size()));
  };
  if (names(unit)) return true;
  // app-<launcher>-<id>…: a launcher's name is letters and digits.
  const std::size_t dash = unit.find('-');
  return dash != std::string_view::npos && dash > 0 && AllAlnum(unit.substr(0, dash)) &&
         names(unit.substr(dash + 1));
}

bool MenuEntryInstalled(std::string_view app_id, const char* xdg_data_home, const char* home,
                        const char* xdg_data_dirs) {
  std::vector<std::filesystem::path> folders;
  if (IsAbsolute(xdg_data_home)) {
    folders.emplace_back(xdg_data_home);
  } else if (IsAbsolute(home)) {
    folders.push_back(std::filesystem::path(home) / ".local" / "share");
  }
  const std::string_view dirs = xdg_data_dirs != nullptr && xdg_data_dirs[0] != '\0'
                                    ? std::string_view(xdg_data_dirs)
                                    : std::string_view("/usr/local/share:/usr/share");
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string_view::npos) end = dirs.size();
    const std::string_view folder = dirs.substr(start, end - start);
    if (!folder.empty() && folder[0] == '/') folders.emplace_back(folder);
    start = end + 1;
  }
  const std::string entry = std::string(app_id) + ".desktop";
  for (const std::filesystem::path& folder : folders) {
    struct stat st {};
    if (::stat((folder / "applications" / entry).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      return true;
    }
  }
  return false;
}

QString PortalAppId(const QDBusConnection& bus) {
  PortalIdentityState& s = State();
  const QString own = QString::fromLatin1(kAppId.data(), static_cast<qsizetype>(kAppId.size()));
  if (s.settled && (s.registered_with.isEmpty() || PortalOwner(bus) == s.registered_with)) {
    return s.app_id;
  }
  s.settled = true;
  s.registered_with.clear();
  const bool installed = MenuEntryInstalled(kAppId, std::getenv("XDG_DATA_HOME"),
                                            std::getenv("HOME"), std::getenv("XDG_DATA_DIRS"));
  if (installed && bus.isConnected() && Register(bus, own)) {
    s.app_id = own;
    s.registered_with = PortalOwner(bus);
  } else {
    s.app_id = installed && UnitNamesApp(OwnUnit(), kAppId) ? own : QString();
  }
  return s.app_id;
}

}  // namespace quenfold
