// Numbers as text and back: what the settings file, the R entry and the command line read and
// print, in every locale.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/uNumText.h"
#include "tests/support/comma_locale.h"

TEST(NumberText, IntegersReadDecimalAndHexadecimalAndRefuseTheRest) {
  // The rows around 2147483647 mark the limits of a 32-bit int: 0xFFFFFFFF is refused and does not
  // wrap to -1. The lowest value is written as a difference because 2147483648 alone does not fit
  // an int.
  struct Case {
    const char* Text;
    bool Ok;
    int Value;
  } Cases[] = {
      {"12", true, 12},
      {" 7 ", true, 7},
      {"-3", true, -3},
      {"+4", true, 4},
      {"0x1F", true, 31},
      {"0X10", true, 16},
      {"-0x10", true, -16},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"0xFFFFFFFF", false, 0},
      {"", false, 0},
      {"abc", false, 0},
      {"12abc", false, 0},
      {"0x", false, 0},
      {"1.5", false, 0},
      {"--1", false, 0},
      {"0xG", false, 0},
  };
  for (const Case& C : Cases) {
    // V is compared only after a success; what it holds after a refusal is left open.
    int V = -99;
    EXPECT_EQ(TextToInt(C.Text, V), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(V, C.Value) << C.Text;
    }
  }
}

TEST(NumberText, RealsReadOnlyWholeFiniteNumbersWithAPoint) {
  // Blanks around the number are accepted, but any other text after it refuses the whole, as do
  // inf, nan and 1e400, which overflows a double.
  struct Case {
    const char* Text;
    bool Ok;
    double Value;
  } Cases[] = {
      {"4.7", true, 4.7},    {" 10 ", true, 10}, {"+2.5", true, 2.5}, {"1e3", true, 1000},
      {"-0.5", true, -0.5},  {"4.", true, 4},    {"4,7", false, 0},   {"abc", false, 0},
      {"", false, 0},        {"inf", false, 0},  {"nan", false, 0},   {"1e400", false, 0},
      {"4.7 Ohm", false, 0}, {"+-1", false, 0},
  };
  for (const Case& C : Cases) {
    double V = -99;
    EXPECT_EQ(TextToFloat(C.Text, V), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(V, C.Value) << C.Text;
    }
  }
}

TEST(NumberText, RealsPrintInGeneralFormatWithFifteenDigits) {
  // Fifteen digits print 0.1 as 0.1, where seventeen would show 0.10000000000000001. The price is
  // that 1/3 does not read back as the same double.
  struct Case {
    double Value;
    const char* Text;
  } Cases[] = {
      {10, "10"},
      {4.7, "4.7"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {123456789012345678.0, "1.23456789012346e+17"},
      {1e-7, "1e-07"},
  };
  for (const Case& C : Cases) EXPECT_EQ(FloatToText(C.Value), C.Text);
}

TEST(NumberText, IgnoresACommaLocale) {
  TCommaLocale Comma;
  if (!Comma.Active()) GTEST_SKIP() << "no comma locale could be made";
  char Probe[16];
  // Proves that the comma locale is really in force; without this the checks below could pass in a
  // point locale and show nothing.
  std::snprintf(Probe, sizeof Probe, "%.1f", 4.7);
  ASSERT_STREQ(Probe, "4,7");
  EXPECT_EQ(FloatToText(4.7), "4.7");
  double V = 0;
  EXPECT_TRUE(TextToFloat("4.7", V));
  EXPECT_EQ(V, 4.7);
  EXPECT_FALSE(TextToFloat("4,7", V));
}

TEST(NumberText, FrequenciesReadInHertzOrKilohertzWithoutAnExponent) {
  // Digits are significant digits, and trailing zeros are dropped. Rounding comes before the
  // choice of unit: 999.96 at four digits becomes 1000 and so prints as 1 kHz.
  struct Case {
    double Hz;
    int Digits;
    const char* Text;
  } Cases[] = {
      {20480, 4, "20.48 kHz"},  {12000, 4, "12 kHz"},   {10, 4, "10 Hz"},
      {23.4375, 4, "23.44 Hz"}, {999.96, 4, "1 kHz"},   {1000, 3, "1 kHz"},
      {6000, 3, "6 kHz"},       {46.875, 3, "46.9 Hz"}, {0.5, 4, "0.5 Hz"},
  };
  for (const Case& C : Cases) EXPECT_EQ(FrequencyText(C.Hz, C.Digits), C.Text) << C.Hz;
}
