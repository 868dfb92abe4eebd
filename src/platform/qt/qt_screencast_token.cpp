// The restore token's file (see qt_screencast_token.h).
#include "platform/qt/qt_screencast_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace quenfold {

namespace {

// Far above a UUID's 36 characters, far below anything a read could mind.
constexpr std::size_t kMaxToken = 256;

constexpr char kFolder[] = "quenfold";
constexpr char kFileName[] = "screencast-token";

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, saying whether the data reached the file.
  bool Close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The folder and those above it that are missing, made one by one with the
// state folders' mode.
bool MakeFolders(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT || !folder.has_relative_path()) return false;
  if (!MakeFolders(folder.parent_path())) return false;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// The rename is on the disk only once the folder is.
void SyncFolder(const std::filesystem::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Removes the file, else empties it; where it can do neither, says so.
void Forget(const std::filesystem::path& file) {
  if (file.empty() || ::unlink(file.c_str()) == 0 || errno == ENOENT) return;
  // A file that cannot be removed (a folder gone read-only, the file a mount
  // point) may still be emptied, which tells the next run as much.
  {
    Fd fd(
        ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  }
  if (ReadRestoreTokenFile(file).empty()) return;
  std::fprintf(stderr,
               "Quenfold: %s can be neither removed nor emptied: the screen-share answer in it "
               "is no longer used\n",
               file.c_str());
}

}  // namespace

std::filesystem::path RestoreTokenFile(const char* xdg_state_home, const char* home,
                                       std::string_view app_id) {
  std::filesystem::path state;
  if (IsAbsolute(xdg_state_home)) {
    state = xdg_state_home;
  } else if (IsAbsolute(home)) {
    state = std::filesystem::path(home) / ".local" / "state";
  } else {
    return {};
  }
  std::string name = kFileName;
  if (!app_id.empty()) name.append(".").append(app_id);
  return state / kFolder / name;
}

RestoreTokenStore UserRestoreTokenStore(std::string_view app_id) {
  const char* xdg_state_home = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  RestoreTokenStore store;
  store.file = RestoreTokenFile(xdg_state_home, home, app_id);
  if (!app_id.empty()) store.former = RestoreTokenFile(xdg_state_home, home);
  return store;
}

bool IsRestoreToken(std::string_view text) {
  if (text.empty() || text.size() > kMaxToken) return false;
  for (const char c : text) {
    if (c < '!' || c > '~') return false;
  }
  return true;
}

std::string ReadRestoreTokenFile(const std::filesystem::path& file) {
  if (file.empty()) return {};
  // Not through a link, and never waiting on a pipe put in its place.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // The token and a line end; one byte more tells a longer file.
  char buffer[kMaxToken + 2];
  std::size_t size = 0;
  while (size < sizeof buffer) {
    const ssize_t n = ::read(fd.get(), buffer + size, sizeof buffer - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  std::string_view text(buffer, size);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return IsRestoreToken(text) ? std::string(text) : std::string();
}

bool WriteRestoreTokenFile(const std::filesystem::path& file, std::string_view token) {
  if (file.empty() || !IsRestoreToken(token)) return false;
  const std::filesystem::path folder = file.parent_path();
  if (!MakeFolders(folder)) return false;
  std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).native();
  // Made with mode 600: the token lets its holder share the screen unasked.
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) return false;
  const std::string line = std::string(token) + '\n';
  if (!WriteAll(fd.get(), line) || ::fsync(fd.get()) != 0 || !fd.Close() ||
      ::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  SyncFolder(folder);
  return true;
}

bool CanForgetRestoreTokenFile(const std::filesystem::path& file) {
  return ::access(file.parent_path().c_str(), W_OK) == 0 || ::access(file.c_str(), W_OK) == 0;
}

const std::string& TokenToRestore(RestoreTokenStore& store) {
  if (!store.read) {
    store.read = true;
    store.token = ReadRestoreTokenFile(store.file);
    struct stat st {};
    if (!store.former.empty() && ::lstat(store.file.c_str(), &st) != 0 && errno == ENOENT) {
      store.token = ReadRestoreTokenFile(store.former);
      store.from_former = !store.token.empty();
    }
    // A no given in this run could not be kept: the yes before it would
    // then outlive it, and share the screen unasked at the next start.
    const std::filesystem::path& source = store.from_former ? store.former : store.file;
    if (!store.token.empty() && !CanForgetRestoreTokenFile(source)) {
      store.token.clear();
      store.from_former = false;
      std::fprintf(stderr,
                   "Quenfold: %s can be neither removed nor emptied, so the screen-share "
                   "answer in it is not used: the desktop asks\n",
                   source.c_str());
    }
  }
  return store.token;
}

void KeepRestoreToken(RestoreTokenStore& store, std::string token) {
  if (!IsRestoreToken(token)) {
    ForgetRestoreToken(store);
    return;
  }
  store.read = true;
  // The desktop answers a token it honoured with that token again, and any
  // other with a new one: the former file's token was this id's only where
  // it comes back, and then lives in this id's file alone, or a no given
  // later would leave it there to be handed over again.
  const bool honoured_former = std::exchange(store.from_former, false) && token == store.token;
  // Where the folder cannot be written, the token still serves this run.
  if (WriteRestoreTokenFile(store.file, token) && honoured_former) Forget(store.former);
  store.token = std::move(token);
}

void ForgetRestoreToken(RestoreTokenStore& store) {
  store.read = true;
  store.token.clear();
  // A former file's token that no session started with was never this id's
  // yes: it stays for the id it was given to.
  store.from_former = false;
  Forget(store.file);
}

}  // namespace quenfold
