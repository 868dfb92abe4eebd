// Writes one picture as one JPEG file. Each desktop build links one encoder:
// libjpeg-turbo on Linux, GDI+ on Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/picture.h"

namespace quenfold {

// The name a new file tries next when `taken` is found to exist at the moment
// the finished file would take it.
using NextName = std::function<std::filesystem::path(const std::filesystem::path& taken)>;

// True exactly when the whole file was written at `path`, showing the
// picture's pixels at `quality` (0 to 100). A picture without a bitmap gives
// false. The file is encoded under a temporary name that no user sees and
// takes its name only once complete: a failed or interrupted write leaves
// nothing behind.
//
// Without `if_taken`, a file of that name is replaced. With it, the finished
// file never replaces one: when `path` exists at that moment (another program
// wrote it meanwhile), the file goes to if_taken(path), and so on.
bool WriteJpegFile(const Picture& picture, const std::filesystem::path& path, std::uint8_t quality,
                   const NextName& if_taken = {});

// The writer the capture cycle calls; tests hand in their own.
using JpegWriter = std::function<bool(const Picture&, const std::filesystem::path&, std::uint8_t,
                                      const NextName&)>;

}  // namespace quenfold
