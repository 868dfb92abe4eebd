// The two windows of the Linux program and their controls: Form1 and the
// help window, built from the shared designs at the screen's dpi. Each widget
// reports its events to the program with the id of its design row. Form1
// keeps every control where the design puts it (no layout on resize); its
// close box is reported to the program. The help window is a fixed tool window
// made on demand and unloaded by its close box.
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <climits>
#include <functional>
#include <vector>

#include "app/app.h"
#include "platform/qt/qt_desktop.h"
#include "platform/qt/qt_state.h"
#include "ui/help_window/help_design.h"
#include "ui/main_window/form1_design.h"

// The resources live in a static library, whose unreferenced objects the
// linker would drop; the macro must be used outside any namespace.
static void InitQuenfoldResources() { Q_INIT_RESOURCE(resources); }

namespace quenfold {

// The main window's own surface: it keeps nothing drawn on it by WindowPrint,
// so a print lasts until that part of the window is next repainted.
class Form1Widget final : public QWidget {
 public:
  std::function<void()> on_close;
  QStringList pending_prints;
  int print_line = 0;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QWidget::paintEvent(event);
    if (pending_prints.isEmpty()) return;
    QPainter painter(this);
    const int line_height = fontMetrics().lineSpacing();
    for (const QString& text : pending_prints) {
      painter.drawText(QPoint(0, print_line * line_height + fontMetrics().ascent()), text);
      ++print_line;
    }
    pending_prints.clear();
  }
  void closeEvent(QCloseEvent* event) override {
    event->ignore();  // the program decides
    if (on_close) on_close();
  }
};

// Picture1: shows its picture unscaled from the top-left corner, clipped.
class PictureBox final : public QFrame {
 public:
  explicit PictureBox(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);  // the classic sunken client edge
    setFocusPolicy(Qt::StrongFocus);
    // Every pixel is painted here, so nothing is painted beneath first: at a
    // shot a millisecond the window's background under the picture cost as
    // much as drawing the picture itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  // The picture is held for as long as it is shown: its pixels may be memory
  // that only the picture keeps.
  void SetPicture(const Picture& picture) {
    picture_ = picture;
    image_ = ImageOf(picture);
    update(contentsRect());  // the frame stays as it is
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QRect inside = contentsRect();
    if (!inside.contains(event->rect())) QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setClipRect(inside & event->rect());
    const QRect shown = QRect(inside.topLeft(), image_.size()) & inside;
    if (!image_.isNull()) painter.drawImage(inside.topLeft(), image_);
    // Where the picture is smaller than the area, the area's background.
    const QBrush background = palette().brush(backgroundRole());
    painter.fillRect(
        QRect(shown.right() + 1, inside.top(), inside.right() - shown.right(), inside.height()),
        background);
    painter.fillRect(
        QRect(inside.left(), shown.bottom() + 1, shown.width(), inside.bottom() - shown.bottom()),
        background);
  }

 private:
  Picture picture_;
  QImage image_;
};

// The help window: a click on its margin is reported; its close box unloads it.
class HelpWidget final : public QWidget {
 public:
  std::function<void()> on_click;
  std::function<void()> on_close;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (on_click) on_click();
  }
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    if (on_close) on_close();
  }
};

namespace {

// Clicks in the help text go to the program before the text box sees them.
class ClickFilter final : public QObject {
 public:
  explicit ClickFilter(std::function<void()> on_click, QObject* parent)
      : QObject(parent), on_click_(std::move(on_click)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
      on_click_();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> on_click_;
};

QRect Rect(const QtDesktopState& s, const ControlDesign& c) {
  return QRect(s.Px(c.left), s.Px(c.top), s.Px(c.width), s.Px(c.height));
}

}  // namespace

int QtDesktopState::Px(int twips) const { return TwipsToPixels(twips, dpi); }

QImage ImageOf(const Picture& picture) {
  if (const auto* b = dynamic_cast<const ImageBitmap*>(picture.bitmap())) return b->image();
  const PixelView px = picture.bitmap() ? picture.bitmap()->pixels() : PixelView{};
  if (!px) return {};
  return QImage(px.data, px.width, px.height, static_cast<qsizetype>(px.stride),
                QImage::Format_RGB32);
}

QtDesktop::QtDesktop() : state_(std::make_unique<QtDesktopState>()) {
  InitQuenfoldResources();
  state_->screen = ChooseScreenSource();
  state_->lock = std::make_unique<LockWatch>([s = state_.get()] { s->ScreenLocked(); });
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    state_->dpi = screen->logicalDotsPerInchX();
  }
}

QtDesktop::~QtDesktop() = default;

void QtDesktop::CreateMainWindow(App& app) {
  QtDesktopState& s = *state_;
  s.app = &app;
  const WindowDesign& design = kForm1Design;
  auto* form = new Form1Widget;
  s.form = form;
  s.controls[static_cast<std::size_t>(design.id)] = form;
  form->setObjectName(FromUtf8(design.name));
  form->setWindowTitle(FromUtf8(design.caption));
  form->resize(s.Px(design.client_width), s.Px(design.client_height));
  form->on_close = [&s, id = design.id] { s.app->Handle(Event::kClose, id); };

  QWidget* previous = nullptr;
  std::vector<QLineEdit*> fields;
  for (const ControlDesign& c : design.controls) {
    QWidget* widget = nullptr;
    switch (c.kind) {
      case ControlKind::kPictureBox:
        s.picture_box = new PictureBox(form);
        widget = s.picture_box;
        break;
      case ControlKind::kTextBox: {
        auto* edit = new QLineEdit(FromUtf8(c.text), form);
        edit->setMaxLength(INT_MAX);  // any text, of any length
        fields.push_back(edit);
        widget = edit;
        break;
      }
      case ControlKind::kLabel: {
        auto* label = new QLabel(FromUtf8(c.text), form);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextFormat(Qt::PlainText);
        widget = label;
        break;
      }
      case ControlKind::kCommandButton: {
        auto* button = new QPushButton(FromUtf8(c.text), form);
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, form,
                         [&s, id = c.id] { s.app->Handle(Event::kClick, id); });
        widget = button;
        break;
      }
      case ControlKind::kTimer: {
        s.timer = new QTimer(form);
        s.timer->setObjectName(FromUtf8(c.name));
        s.timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(s.timer, &QTimer::timeout, form,
                         [&s, id = c.id] { s.app->Handle(Event::kTimer, id); });
        continue;
      }
      case ControlKind::kMultiLineTextBox:
        continue;
    }
    widget->setObjectName(FromUtf8(c.name));
    widget->setGeometry(Rect(s, c));
    if (c.kind == ControlKind::kLabel) {
      widget->setFocusPolicy(Qt::NoFocus);
    } else {
      if (previous != nullptr) QWidget::setTabOrder(previous, widget);
      previous = widget;
    }
    s.controls[static_cast<std::size_t>(c.id)] = widget;
  }
  // Where a label runs under a field, the field covers it.
  for (QLineEdit* edit : fields) edit->raise();
  s.picture_box->SetPicture(DesignPicture());
}

void QtDesktop::ShowMainWindow() {
  state_->form->show();
  state_->picture_box->setFocus(Qt::OtherFocusReason);
}

std::string QtDesktop::Text(ControlId control) {
  QWidget* widget = state_->Control(control);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
  if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
    return text->toPlainText().replace('\n', QStringLiteral("\r\n")).toStdString();
  }
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
  if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text().toStdString();
  return {};
}

void QtDesktop::SetText(ControlId control, std::string_view text) {
  if (auto* edit = qobject_cast<QLineEdit*>(state_->Control(control))) {
    edit->setText(FromUtf8(text));
  }
}

void QtDesktop::SetTimerInterval(std::int32_t milliseconds) {
  QTimer& timer = *state_->timer;
  if (milliseconds <= 0) {
    timer.stop();
    timer.setInterval(0);
    return;
  }
  // Setting the interval a running timer already has would restart its wait.
  if (timer.isActive() && timer.interval() == milliseconds) return;
  timer.start(milliseconds);
}

void QtDesktop::SetPicture(const Picture& picture) { state_->picture_box->SetPicture(picture); }

void QtDesktop::WindowPrint(std::string_view text) {
  Form1Widget* form = state_->form;
  form->pending_prints.append(FromUtf8(text));
  form->repaint();  // the caller may block the thread right after
}

bool QtDesktop::HelpLoaded() { return !state_->help.isNull(); }

void QtDesktop::LoadHelp() {
  QtDesktopState& s = *state_;
  const WindowDesign& design = kHelpDesign;
  auto* help = new HelpWidget;
  s.help = help;
  help->setAttribute(Qt::WA_DeleteOnClose);
  help->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint);
  help->setObjectName(FromUtf8(design.name));
  help->setWindowTitle(FromUtf8(design.caption));
  help->setFixedSize(s.Px(design.client_width), s.Px(design.client_height));
  const ControlDesign& c = design.controls[0];
  auto* text = new QPlainTextEdit(help);
  text->setObjectName(FromUtf8(c.name));
  text->setGeometry(Rect(s, c));
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  QString design_text = FromUtf8(c.text);
  design_text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text->setPlainText(design_text);
  s.controls[static_cast<std::size_t>(c.id)] = text;
  text->viewport()->installEventFilter(
      new ClickFilter([&s, id = c.id] { s.app->Handle(Event::kClick, id); }, text));
  help->on_click = [&s, id = design.id] { s.app->Handle(Event::kClick, id); };
  // The closed window is deleted when the event loop next comes round; from
  // now on it is not the help window, so the next Help loads a new one
  // whenever it comes.
  help->on_close = [&s, id = c.id] {
    s.help = nullptr;
    s.controls[static_cast<std::size_t>(id)] = nullptr;
  };
}

void QtDesktop::ShowHelp() {
  QtDesktopState& s = *state_;
  s.help->show();
  s.help->raise();
  s.help->activateWindow();
  s.Control(ControlId::kHelpText1)->setFocus(Qt::OtherFocusReason);
}

void QtDesktop::HideHelp() {
  if (!state_->help.isNull()) state_->help->hide();
}

void QtDesktop::PumpEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace quenfold
