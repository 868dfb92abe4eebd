#include "capture/field_number.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

namespace quenfold {
namespace {

TEST(FieldNumber, ReadsTheNumberATextBeginsWith) {
  const std::string nines(400, '9');
  const struct {
    std::string text;
    double expected;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"3", 3},
      {"7abc", 7},
      {"2.5", 2.5},
      {"64.9999", 64.9999},
      {"-5", -5},
      {"+4", 4},
      {" 5", 5},
      {"\t5", 5},
      {"1 2", 1},
      {"1.2.3", 1.2},
      {".5", 0.5},
      {"5.", 5},
      {"-", 0},
      {".", 0},
      {"-.", 0},
      {"1e308", 1},
      {"0x10", 0},
      {"nan", 0},
      {"inf", 0},
      {"-0", 0},
      {"\xEF\xBC\x91\xEF\xBC\x92", 0},  // full-width 12
      {"0.0004", 0.0004},
      {"\n5", 0},
      {"5\n", 5},
      {nines, DBL_MAX},
      {"-" + nines, -DBL_MAX},
      {"0." + std::string(400, '0') + "1", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FieldNumber(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(FieldNumber, AMegabyteOfDigitsIsAVeryLargeNumber) {
  EXPECT_EQ(FieldNumber(std::string(1 << 20, '7')), DBL_MAX);
  EXPECT_EQ(FieldNumber("1." + std::string(1 << 20, '5')), 1.5555555555555556);
}

TEST(RoundHalfEven, TakesTheNearestAndHalvesToEven) {
  const struct {
    double value;
    long long expected;
  } cases[] = {
      {0.4, 0},   {0.6, 1}, {0.5, 0},     {1.5, 2},         {2.5, 2},  {50.5, 50},
      {51.5, 52}, {1.5, 2}, {2500, 2500}, {64999.9, 65000}, {-0.5, 0}, {-1.5, -2},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundHalfEven(c.value), c.expected) << c.value;
}

TEST(WholeNumberText, HasNoLeadingBlank) {
  EXPECT_EQ(WholeNumberText(3), "3");
  EXPECT_EQ(WholeNumberText(0), "0");
  EXPECT_EQ(WholeNumberText(-75), "-75");
}

}  // namespace
}  // namespace quenfold
