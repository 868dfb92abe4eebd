// A window whose picture a shot can be checked against: 400x300 pixels in
// four quadrants, red, green, blue and white from the top left, so that a
// shot shows whether it was turned, mirrored or moved. Titled
// "quenfold-pattern"; runs on whichever display Qt is given.
#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {

class Pattern final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const int w = width() / 2, h = height() / 2;
    p.fillRect(0, 0, w, h, Qt::red);
    p.fillRect(w, 0, width() - w, h, Qt::green);
    p.fillRect(0, h, w, height() - h, Qt::blue);
    p.fillRect(w, h, width() - w, height() - h, Qt::white);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  Pattern window;
  window.setWindowTitle(QStringLiteral("quenfold-pattern"));
  window.setFixedSize(400, 300);
  window.show();
  return application.exec();
}
