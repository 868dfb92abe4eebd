// The picture that Picture1 shows before the first capture: a JPEG compiled
// into the program's resources, decoded with TurboJPEG into memory at start.
#include <turbojpeg.h>

#include <QFile>

#include "platform/qt/qt_desktop.h"

namespace quenfold {

Picture DesignPicture() {
  QFile file(QStringLiteral(":/design_picture.jpg"));
  if (!file.open(QIODevice::ReadOnly)) return Picture();
  const QByteArray jpeg = file.readAll();
  tjhandle decoder = tjInitDecompress();
  if (decoder == nullptr) return Picture();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  auto* data = reinterpret_cast<const unsigned char*>(jpeg.constData());
  const auto size = static_cast<unsigned long>(jpeg.size());
  Picture picture;
  if (tjDecompressHeader3(decoder, data, size, &width, &height, &subsampling, &colorspace) == 0) {
    auto bitmap = std::make_shared<MemoryBitmap>(width, height);
    if (tjDecompress2(decoder, data, size, bitmap->mutable_data(), width,
                      static_cast<int>(bitmap->stride()), height, TJPF_BGRX, 0) == 0) {
      picture = Picture(std::move(bitmap));
    }
  }
  tjDestroy(decoder);
  return picture;
}

}  // namespace quenfold
