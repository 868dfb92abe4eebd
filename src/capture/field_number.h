// How the program reads numbers out of its text fields and turns them into
// whole numbers. Shared by the capture cycle and the main window's commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenfold {

// The number a field's text begins with: an optional sign, then decimal digits
// with at most one point. Reading stops at the first character that cannot
// continue the number ("7abc" is 7); a text that does not begin with a number
// is 0. Choices made here:
//  - leading ASCII blanks and tabs are skipped (" 5" is 5); a blank inside the
//    number ends it ("1 2" is 1);
//  - no exponents or other notations: "1e308" is 1, "0x10" is 0, "nan" and
//    "inf" are 0, full-width digits are not digits;
//  - a sign must be followed by a digit or a point ("-" and "+x" are 0);
//  - a number beyond the range of a double reads as the largest double of its
//    sign, so it counts as a very large number; one too small to tell from 0
//    reads as 0.
double FieldNumber(std::string_view text);

// The nearest whole number; an exact half goes to the even neighbour. The
// callers keep the value within range of the result.
std::int64_t RoundHalfEven(double value);

// Decimal digits, a minus sign before a negative number, no leading blank.
std::string WholeNumberText(std::int64_t value);

}  // namespace quenfold
