// The Windows layer's clipboard: a picture put on it as CF_DIB, in place of
// what it held, marked to stay out of the clipboard history (Win+V) and the
// cloud clipboard, which a shot every tick would flood. The system makes
// CF_BITMAP and the other picture formats from CF_DIB for any program that
// asks. Supports Windows 7 to 11 (the two marks count from Windows 10 1809
// on, and cost nothing before) and Wine.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include "base/picture.h"

namespace quenfold::win32 {

// Puts the pixels on the clipboard, opened for `owner`. Raises
// kErrClipboardBusy while another program holds the clipboard open, and
// kErrOutOfMemory when the copy cannot be made; nothing is put then.
void PutDibOnClipboard(HWND owner, const PixelView& pixels);

}  // namespace quenfold::win32
