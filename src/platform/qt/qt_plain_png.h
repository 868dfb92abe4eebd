// A picture as a PNG that costs little to make and little to read: rows
// unfiltered, stored without compression. A shot on the clipboard is read in
// whole by desktops that keep a copy of every new clipboard (GNOME's
// compositor at every shot), and compression or filtering costs both sides
// far more than the bytes it saves on a photo-like screen. Internal to
// platform/qt.
#pragma once

#include <QByteArray>
#include <QImage>

namespace quenfold {

// The image as an 8-bit RGB PNG (screens are opaque: any alpha is left out)
// in `png`, whose memory is written over where nobody else holds it: a new
// 6 MB each time cost more in page faults than the sums. Empty where the
// picture is empty or too large for one PNG data chunk.
void PlainPng(const QImage& image, QByteArray& png);

}  // namespace quenfold
