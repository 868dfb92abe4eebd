// What the tests read of a JPEG file without decoding it: whether it runs
// from its start marker to its end marker, and the size in its frame header.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace quenfold::testing {

struct JpegHeader {
  bool whole = false;  // starts with SOI, ends with EOI
  int width = 0, height = 0;
};

inline JpegHeader ReadJpegHeader(const std::vector<unsigned char>& d) {
  JpegHeader header;
  const std::size_t n = d.size();
  header.whole = n > 4 && d[0] == 0xFF && d[1] == 0xD8 && d[n - 2] == 0xFF && d[n - 1] == 0xD9;
  for (std::size_t i = 2; i + 9 < n;) {
    if (d[i] != 0xFF) break;
    const unsigned marker = d[i + 1];
    if (marker >= 0xC0 && marker <= 0xC2) {  // baseline, extended or progressive frame
      header.height = (d[i + 5] << 8) | d[i + 6];
      header.width = (d[i + 7] << 8) | d[i + 8];
      break;
    }
    i += 2 + ((std::size_t{d[i + 2]} << 8) | d[i + 3]);
  }
  return header;
}

inline JpegHeader ReadJpegHeader(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ReadJpegHeader(std::vector<unsigned char>{std::istreambuf_iterator<char>(in),
                                                   std::istreambuf_iterator<char>()});
}

}  // namespace quenfold::testing
