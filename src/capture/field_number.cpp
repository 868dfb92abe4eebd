#include "capture/field_number.h"

#include <cfloat>
#include <charconv>
#include <cmath>

namespace quenfold {

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

double FieldNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t start = i;
  bool any_digit = false;
  bool nonzero_before_point = false;
  while (i < text.size() && IsDigit(text[i])) {
    any_digit = true;
    nonzero_before_point = nonzero_before_point || text[i] != '0';
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) {
      any_digit = true;
      ++i;
    }
  }
  if (!any_digit) return 0.0;

  // from_chars reads the point whatever the locale, unlike strtod.
  double magnitude = 0.0;
  const char* first = text.data() + start;
  const char* last = text.data() + i;
  const auto result = std::from_chars(first, last, magnitude, std::chars_format::fixed);
  if (result.ec == std::errc::result_out_of_range) {
    magnitude = nonzero_before_point ? DBL_MAX : 0.0;
  } else if (result.ec != std::errc()) {
    magnitude = 0.0;  // "." alone never gets here; kept for safety
  }
  return negative ? -magnitude : magnitude;
}

std::int64_t RoundHalfEven(double value) {
  // nearbyint follows the rounding mode, which the program never changes from
  // round-to-nearest-even.
  return static_cast<std::int64_t>(std::nearbyint(value));
}

std::string WholeNumberText(std::int64_t value) { return std::to_string(value); }

}  // namespace quenfold
