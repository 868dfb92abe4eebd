// What the Linux layer keeps, in one place. Internal to platform/qt.
#pragma once

#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <array>
#include <memory>
#include <string_view>

#include "base/picture.h"
#include "base/window_design.h"
#include "platform/qt/qt_image_bitmap.h"
#include "platform/qt/qt_lock_watch.h"
#include "platform/qt/qt_screen_source.h"

class QPlainTextEdit;
class QWidget;

namespace quenfold {

class App;
class Form1Widget;
class HelpWidget;
class PictureBox;

inline QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

struct QtDesktopState {
  App* app = nullptr;
  QPointer<Form1Widget> form;
  std::array<QWidget*, kControlIdCount> controls{};  // by design row; null where none
  PictureBox* picture_box = nullptr;
  QTimer* timer = nullptr;  // Timer1, a child of Form1
  // The loaded help window; forgotten as soon as its close box unloads it,
  // while the toolkit deletes it only when the event loop comes round.
  QPointer<HelpWidget> help;
  std::unique_ptr<ScreenSource> screen;
  // Whether the desktop announces the session locked; `locked` is what the
  // screen source was last told of it.
  std::unique_ptr<LockWatch> lock;
  bool locked = false;
  // What the last shot put on the clipboard, while it lives.
  QPointer<QMimeData> clipboard_data;
  double dpi = 96;

  QWidget* Control(ControlId id) const { return controls[static_cast<std::size_t>(id)]; }
  int Px(int twips) const;
  // Whether the session is locked, as last heard; the screen source learns of
  // a change here.
  bool ScreenLocked();
};

}  // namespace quenfold
