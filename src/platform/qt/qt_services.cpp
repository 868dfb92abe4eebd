// The Linux layer's system services: the screen shot and the clipboard, the file system, the file
// browser, the user's date and time formats, the program's boxes and the end of the process. Each
// carries out what the program asks and raises the run-time error numbers where it fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImageWriter>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <utility>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "base/identity.h"
#include "platform/qt/qt_desktop.h"
#include "platform/qt/qt_plain_png.h"
#include "platform/qt/qt_state.h"

namespace quenfold {

namespace {

// The program speaks Simplified Chinese, its boxes included, whatever Qt
// translations the system has.
void LocalizeOk(QMessageBox& box) {
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText(QStringLiteral("确定"));
}

// The program ends through _Exit, which skips the leak check that a sanitized
// build would make at exit; such a build makes it here instead, and a leak
// ends the program with the sanitizer's failure status.
void CheckLeaksAtEnd() {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
}

std::string FormatNow(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[256];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

int ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kErrPathNotFound;
    case ENOSPC:
    case EDQUOT:
      return kErrDiskFull;
    case ENOMEM:
      return kErrOutOfMemory;
    default:
      return kErrPathFileAccess;
  }
}

// The screen on the clipboard, converted only when someone asks for it. A
// desktop may ask at every change: GNOME's compositor keeps a copy of each
// new clipboard in its most preferred format, PNG. The PNG given here is
// stored as it is, rows unfiltered and uncompressed (qt_plain_png.h): the
// toolkit's own, even uncompressed, tried five filters on every row, tens of
// milliseconds a shot at 1920x1080, and more for the reader to take in when
// compressed. No image is offered as the toolkit's own type: given one, Qt's
// Wayland clipboard encodes every image type itself, and its X11 clipboard
// offers every type it can write, each encoded when asked.
class ScreenMimeData final : public QMimeData {
 public:
  explicit ScreenMimeData(QImage image) : image_(std::move(image)) {}
  QStringList formats() const override {
    return {QStringLiteral("image/png"), QStringLiteral("image/bmp")};
  }
  bool hasFormat(const QString& mime) const override { return formats().contains(mime); }

 protected:
  QVariant retrieveData(const QString& mime, QMetaType type) const override {
    if (mime == QLatin1String("image/png")) {
      // One buffer for every shot's PNG: the toolkit lets go of it once the
      // reader has it, and by the next read nobody holds it.
      static QByteArray png;
      PlainPng(image_, png);
      if (!png.isEmpty()) return png;
    } else if (mime != QLatin1String("image/bmp")) {
      return QMimeData::retrieveData(mime, type);
    }
    const QByteArray format = mime == QLatin1String("image/png") ? "PNG" : "BMP";
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (format == "PNG") writer.setQuality(100);  // no compression
    writer.write(image_);
    return bytes;
  }

 private:
  QImage image_;
};

}  // namespace

bool QtDesktopState::ScreenLocked() {
  const bool now = lock != nullptr && lock->Locked();
  if (now != locked) {
    locked = now;
    screen->Locked(now);
  }
  return now;
}

// A locked session shows its lock screen (or black, or nothing) to whoever
// asks for the screen: there is nobody there and no shot to take, as on a
// locked Windows session.
ScreenShot QtDesktop::TakeScreen() {
  if (state_->ScreenLocked()) return ScreenShot::Unreadable();
  return state_->screen->Take();
}

void QtDesktop::PutOnClipboard(const Picture& picture) {
  // X11 and Wayland have no clipboard that another program holds open:
  // setting it never waits. A Wayland compositor may refuse a clipboard
  // change from a window that got no input just before; the shot is saved
  // all the same.
  auto* data = new ScreenMimeData(ImageOf(picture));
  QPointer<QMimeData> previous = state_->clipboard_data;
  QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
  // The toolkit owns the data it is handed and frees it when new data comes,
  // except Qt 6.4's Wayland clipboard, which never does: every shot's whole
  // screen stayed in memory. Data it has not freed once it holds newer data
  // is nobody's but ours.
  if (!previous.isNull() && previous != data) delete previous.data();
  state_->clipboard_data = data;
}

void QtDesktop::Sleep(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::filesystem::path QtDesktop::AppFolder() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw RuntimeError(kErrPathFileAccess);
  return exe.parent_path();
}

bool QtDesktop::Exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

void QtDesktop::CreateFolder(const std::filesystem::path& path) {
  // The user's alone, as the shots in it are; one the user made keeps the
  // mode it was given.
  if (::mkdir(path.c_str(), 0700) != 0) throw RuntimeError(ErrorFromErrno(errno));
}

void QtDesktop::OpenInFileBrowser(const std::filesystem::path& folder) {
  // Two forks so that the opener is nobody's child of ours to wait for; the
  // opener gets the path as one argument, no shell reads it. A pipe that closes
  // on exec tells whether the opener started. (QProcess would take the path
  // as a QString, and a folder name that is not UTF-8 would not come back the
  // same bytes.)
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw RuntimeError(kErrFileNotFound);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    throw RuntimeError(kErrFileNotFound);
  }
  if (child == 0) {
    ::setsid();
    if (::fork() == 0) {
      char opener[] = "xdg-open";
      char* argv[] = {opener, const_cast<char*>(folder.c_str()), nullptr};
      ::execvp(opener, argv);
      const int error = errno;
      [[maybe_unused]] ssize_t n = ::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n > 0) throw RuntimeError(kErrFileNotFound);
}

std::string QtDesktop::DateText() { return FormatNow("%x"); }
std::string QtDesktop::TimeText() { return FormatNow("%X"); }

void QtDesktop::MessageBox(std::string_view text, BoxIcon icon) {
  QMessageBox box(icon == BoxIcon::kError ? QMessageBox::Critical : QMessageBox::NoIcon,
                  FromUtf8(kAppTitle), FromUtf8(text), QMessageBox::Ok,
                  state_->Control(ControlId::kForm1));
  LocalizeOk(box);
  box.exec();
}

void QtDesktop::ProgramEnd(int exit_status) {
  std::fflush(nullptr);
  CheckLeaksAtEnd();
  std::_Exit(exit_status);
}

}  // namespace quenfold
