// Makes the program's icon in the sizes desktops ask for, from the one it is
// drawn in (resources/icon128.png, which the Windows icon holds too), for the
// Linux download's hicolor folders: DIR/hicolor/NxN/apps/NAME.png.
// Run at build time; needs no display. Paths are handled as the bytes given.
//
//   menu_icons ICON.png DIR NAME SIZE…
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: menu_icons ICON.png DIR NAME SIZE...\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const QImage icon =
      QImage::fromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (icon.isNull()) {
    std::fprintf(stderr, "menu_icons: %s is no picture\n", argv[1]);
    return 1;
  }
  for (int i = 4; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0 || std::to_string(size) != argv[i]) {
      std::fprintf(stderr, "menu_icons: no size %s\n", argv[i]);
      return 2;
    }
    const std::filesystem::path folder = std::filesystem::path(argv[2]) / "hicolor" /
                                         (std::to_string(size) + "x" + std::to_string(size)) /
                                         "apps";
    const std::filesystem::path file = folder / (std::string(argv[3]) + ".png");
    // Averaged down, and smoothed where a size is larger than the drawing.
    const QImage scaled = icon.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB888);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (error || !scaled.save(&buffer, "PNG") || !out.write(png.constData(), png.size()) ||
        !out.flush()) {
      std::fprintf(stderr, "menu_icons: cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}
