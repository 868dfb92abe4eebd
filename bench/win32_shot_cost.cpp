// What a shot of the Windows program costs, step by step: the screen (BitBlt
// of the virtual screen into the DIB section), the clipboard (the CF_DIB copy
// and SetClipboardData) and the encode and write (the GDI+ writer), each the
// layer's own code. Under Wine the figures are Wine's, not Windows'.
//
//   bash bench/run-windows.sh [WxH ...]    (builds it, runs it on an Xvfb per size)
//   win32_shot_cost.exe <folder> [shots]   (prints one line of medians)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/jpeg_writer.h"
#include "platform/win32/win32_clipboard.h"
#include "platform/win32/win32_screen.h"
#include "platform/win32/win32_system_library.h"

namespace {

double Now() {
  LARGE_INTEGER frequency, count;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  return static_cast<double>(count.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: win32_shot_cost <folder> [shots]\n");
    return 2;
  }
  quenfold::win32::MakeProcessDpiAware();
  const std::filesystem::path folder = argv[1];
  const int shots = argc > 2 ? _wtoi(argv[2]) : 20;
  std::filesystem::create_directories(folder);
  HWND owner =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  quenfold::win32::ScreenBuffers buffers;
  std::vector<double> grab_ms, clipboard_ms, write_ms;
  int width = 0;
  int height = 0;
  for (int i = 0; i < shots; ++i) {
    const double t0 = Now();
    const quenfold::ScreenShot shot = quenfold::win32::TakeScreen(buffers);
    const double t1 = Now();
    if (shot.outcome != quenfold::ScreenShot::Outcome::kTaken) {
      std::fprintf(stderr, "the screen could not be read\n");
      return 1;
    }
    width = shot.picture.bitmap()->width();
    height = shot.picture.bitmap()->height();
    quenfold::win32::PutDibOnClipboard(owner, shot.picture.bitmap()->pixels());
    const double t2 = Now();
    quenfold::WriteJpegFile(shot.picture, folder / (L"shot" + std::to_wstring(i % 2) + L".jpg"), 80,
                            nullptr);
    const double t3 = Now();
    grab_ms.push_back(t1 - t0);
    clipboard_ms.push_back(t2 - t1);
    write_ms.push_back(t3 - t2);
  }
  std::printf("%dx%d, %d shots, medians: grab %.1f ms, clipboard %.1f ms, encode+write %.1f ms\n",
              width, height, shots, Median(grab_ms), Median(clipboard_ms), Median(write_ms));
  return 0;
}
