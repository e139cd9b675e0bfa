/*
 * Checks the arithmetic behind wave formats: choosing a format from a capability mask, filling in
 * the fields that depend on rate, bits and channels, converting between PCM bytes and long double
 * samples, and comparing frame counters that wrap. The converters are first checked in each
 * direction against listed values and then chained, so that every 8-bit and 16-bit value must come
 * back unchanged. Results that do not fit their type must throw std::range_error, and the output
 * converters must then leave the target bytes as they were.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "devices/uCommon.h"

namespace {

// The mask holds four bits for each rate, starting at 11025 and doubling from group to group:
// 8-bit mono, 8-bit stereo, 16-bit mono, 16-bit stereo. The highest set bit decides. 0x500 has
// bits 8 and 10 set; bit 10 is the third of group 2, so 44100, 16 bits, mono. Bit 31 lies in group
// 7, giving 11025 x 128 = 1411200. An empty mask gives 11025, 8 bits, mono.
TEST(FormatFromCaps, RichestFormatOfTheHighestGroupWins) {
  const struct {
    std::uint32_t mask, rate;
    WORD bits, channels;
  } cases[] = {{0x0, 11025, 8, 1},    {0x1, 11025, 8, 1},     {0xF, 11025, 16, 2},
               {0x300, 44100, 8, 2},  {0x500, 44100, 16, 1},  {0xA00, 44100, 16, 2},
               {0xFFF, 44100, 16, 2}, {0xF000, 88200, 16, 2}, {0xFFFFF, 176400, 16, 2},
               {0x2, 11025, 8, 2},    {0x4, 11025, 16, 1},    {0x80000000, 1411200, 16, 2}};
  for (const auto& c : cases) {
    WAVEFORMATEX f{};
    // Odd starting values that would reveal a function that clears or completes the whole
    // structure.
    f.wFormatTag = 7;
    f.nBlockAlign = 9;
    FormatFromCaps(c.mask, f);
    EXPECT_EQ(f.nSamplesPerSec, c.rate) << std::hex << c.mask;
    EXPECT_EQ(f.wBitsPerSample, c.bits) << std::hex << c.mask;
    EXPECT_EQ(f.nChannels, c.channels) << std::hex << c.mask;
    EXPECT_EQ(f.wFormatTag, 7) << "other fields stay as they are";
    EXPECT_EQ(f.nBlockAlign, 9);
  }
}

// Bits are cut down to whole bytes per channel before multiplying: 12 bits make 1 byte, so two
// channels align to 2, not 3, and 4 bits give 0. The byte rate is alignment times sample rate, 4 x
// 48000 = 192000 in the first row.
TEST(CompleteFormat, DerivesAlignmentRateTagAndSize) {
  const struct {
    DWORD rate;
    WORD bits, channels, align;
    DWORD bytesPerSec;
  } cases[] = {{48000, 16, 2, 4, 192000},
               {11025, 8, 1, 1, 11025},
               {44100, 12, 2, 2, 88200},
               {8000, 4, 2, 0, 0},
               {44100, 8, 2, 2, 88200}};
  for (const auto& c : cases) {
    WAVEFORMATEX f{};
    f.nSamplesPerSec = c.rate;
    f.wBitsPerSample = c.bits;
    f.nChannels = c.channels;
    f.cbSize = 22;
    CompleteFormat(f);
    EXPECT_EQ(f.nBlockAlign, c.align) << c.rate;
    EXPECT_EQ(f.nAvgBytesPerSec, c.bytesPerSec) << c.rate;
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.cbSize, 0);
  }
}

TEST(CompleteFormat, AlignmentBeyond16BitsIsARangeError) {
  WAVEFORMATEX f{};
  // The rate of 1 keeps the byte rate small, so the alignment alone causes the throw: 65536 is one
  // more than a WORD holds, while 2 x 32767 = 65534 still fits.
  f.nSamplesPerSec = 1;
  f.wBitsPerSample = 16;
  f.nChannels = 32768;  // 2 x 32768 bytes per frame
  EXPECT_THROW(CompleteFormat(f), std::range_error);
  f.nChannels = 32767;
  EXPECT_NO_THROW(CompleteFormat(f));
  EXPECT_EQ(f.nBlockAlign, 65534);
}

TEST(CompleteFormat, ByteRateBeyond32BitsIsARangeError) {
  WAVEFORMATEX f{};
  // 0x80000000 frames of 2 bytes make exactly 2^32, one more than a DWORD can hold. The alignment
  // of 2 is fine.
  f.nSamplesPerSec = 0x80000000u;
  f.wBitsPerSample = 16;
  f.nChannels = 1;
  EXPECT_THROW(CompleteFormat(f), std::range_error);
}

// Bytes map by (b - 127.5) / 127.5, so 0 and 255 give exactly -1 and 1, and the middle lies
// between 127 and 128: no byte gives 0. A tolerance of 0 selects the exact comparison.
TEST(ByteToSample, ListedValues) {
  const struct {
    std::uint8_t in;
    long double out, tolerance;
  } cases[] = {
      {0, -1.0L, 0}, {255, 1.0L, 0}, {128, 0.0039215686L, 1e-10L}, {127, -0.0039215686L, 1e-10L}};
  for (const auto& c : cases) {
    if (c.tolerance == 0)
      EXPECT_EQ(ByteToSample(&c.in), c.out) << int(c.in);
    else
      EXPECT_NEAR(ByteToSample(&c.in), c.out, c.tolerance) << int(c.in);
  }
}

TEST(SmallIntToSample, ListedValuesFromLittleEndianBytes) {
  // The low byte comes first, so 0x00, 0x80 is -32768. Divided by 32767.5 this falls slightly
  // below -1, while 32767 stays just under 1.
  const std::uint8_t lowest[2] = {0x00, 0x80}, highest[2] = {0xFF, 0x7F}, zero[2] = {0, 0};
  EXPECT_NEAR(SmallIntToSample(lowest), -1.0000152590L, 1e-10L);
  EXPECT_NEAR(SmallIntToSample(highest), 0.9999847410L, 1e-10L);
  EXPECT_EQ(SmallIntToSample(zero), 0.0L);
}

TEST(InputConverters, MultiplyByTheStoredReciprocal) {
  // Dividing instead gives different last bits for some inputs.
  const long double inv8 = 1.0L / 127.5L, inv16 = 1.0L / 32767.5L;
  // ASSERT ends the test at the first difference, which avoids up to 65536 messages from the
  // loops.
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    ASSERT_EQ(ByteToSample(&byte), (b - 127.5L) * inv8) << b;
  }
  for (int v = -32768; v < 32768; ++v) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(v & 0xFF),
                                   static_cast<std::uint8_t>((v >> 8) & 0xFF)};
    ASSERT_EQ(SmallIntToSample(bytes), v * inv16) << v;
  }
}

// The sample is scaled by 127.5 and shifted by 127.5 before rounding. 0.45 gives 184.875 and so
// 185; 0 gives the tie 127.5, which goes to the even 128.
TEST(SampleToByte, ListedValuesRoundHalvesToEven) {
  const struct {
    long double in;
    int out;
  } cases[] = {{0.0L, 128},  {1.0L, 255},       {-1.0L, 0}, {0.45L, 185},
               {-0.45L, 70}, {-127 / 127.5L, 0}};  // 0.5 rounds to the even 0, not up to 1
  for (const auto& c : cases) {
    std::uint8_t b = 0x5A;
    SampleToByte(&b, c.in);
    EXPECT_EQ(b, c.out) << static_cast<double>(c.in);
  }
}

TEST(SampleToSmallInt, ListedValuesAsLittleEndianBytes) {
  std::uint8_t out[2] = {};
  SampleToSmallInt(out, 0.45L);
  EXPECT_EQ(out[0], 0x99);  // 14745 = 0x3999
  EXPECT_EQ(out[1], 0x39);
  // -1 scales to -32767.5, a tie that goes to the even -32768 and so just fits.
  SampleToSmallInt(out, -1.0L);
  EXPECT_EQ(out[0], 0x00);  // -32768
  EXPECT_EQ(out[1], 0x80);
  SampleToSmallInt(out, 0.5L / 32767.5L);  // 0.5 rounds to the even 0
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0x00);
}

// The rounded result decides. 1.0 scales to 32767.5, which rounds to 32768 and is too large for 16
// bits, though it is a valid 255 for a byte. 1.004 gives 255.51 and so 256, whereas 1.0039 gives
// 255.497 and still ends at 255.
TEST(OutputConverters, ResultsOutsideTheTypeAreRangeErrorsAndWriteNothing) {
  const long double nan = std::nanl("");
  for (long double x : {1.0L, 1.5L, -1.00005L, nan}) {
    std::uint8_t out[2] = {0x12, 0x34};
    EXPECT_THROW(SampleToSmallInt(out, x), std::range_error) << static_cast<double>(x);
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[1], 0x34);
  }
  for (long double x : {1.004L, -1.004L, 2.0L, nan}) {
    std::uint8_t b = 0x12;
    EXPECT_THROW(SampleToByte(&b, x), std::range_error) << static_cast<double>(x);
    EXPECT_EQ(b, 0x12);
  }
  // Just inside: rounds to the end of the range rather than past it.
  std::uint8_t b = 0;
  SampleToByte(&b, 1.0039L);
  EXPECT_EQ(b, 255);
}

TEST(Converters, EveryPcmValueSurvivesTheRoundTrip) {
  for (int v = 0; v < 256; ++v) {
    const auto in = static_cast<std::uint8_t>(v);
    std::uint8_t out = 0;
    SampleToByte(&out, ByteToSample(&in));
    ASSERT_EQ(out, in);
  }
  // Includes -32768, whose sample lies below -1. The output converter must therefore not refuse or
  // clip at -1 itself.
  for (int v = -32768; v < 32768; ++v) {
    const std::uint8_t in[2] = {static_cast<std::uint8_t>(v & 0xFF),
                                static_cast<std::uint8_t>((v >> 8) & 0xFF)};
    std::uint8_t out[2] = {};
    SampleToSmallInt(out, SmallIntToSample(in));
    ASSERT_EQ(out[0], in[0]) << v;
    ASSERT_EQ(out[1], in[1]) << v;
  }
}

}  // namespace

namespace {

// One pair of 32-bit frame counters and whether position counts as past queued.
struct Order {
  const char* name;
  std::uint32_t position, queued;
  bool later;
};

void PrintTo(const Order& o, std::ostream* os) {
  *os << o.name << " {position " << o.position << ", queued " << o.queued << "}";
}

class FramesLaterOrder : public ::testing::TestWithParam<Order> {};

TEST_P(FramesLaterOrder, ComparesWrappingCountersAcrossTheWrap) {
  EXPECT_EQ(FramesLater(GetParam().position, GetParam().queued), GetParam().later);
}

// Distances of more than half the range are read as a wrap. 4294967107 is 2^32 - 189, so position
// 5 is 194 frames past it and counts as later, and swapping the two gives false. From 0, a queued
// count of 2147483647 is still ahead, but 2147483649 is taken to lie behind.
INSTANTIATE_TEST_SUITE_P(
    Table, FramesLaterOrder,
    ::testing::Values(Order{"Behind", 5924, 54887, false}, Order{"Past", 60000, 54887, true},
                      Order{"Equal", 54887, 54887, false},
                      // the queued count starts below 0, that is just under 2^32
                      Order{"PastTheWrapAheadOfTheMargin", 5, 4294967107u, true},
                      Order{"BehindTheWrapBeforeIt", 4294967107u, 5, false},
                      Order{"HalfTheRangeApartComparesPlainly", 0, 2147483647u, false},
                      Order{"MoreThanHalfTheRangeApartCountsAsWrapped", 0, 2147483649u, true}),
    [](const ::testing::TestParamInfo<Order>& info) { return std::string(info.param.name); });

}  // namespace
