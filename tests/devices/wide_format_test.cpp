/*
 * Checks the conversion between raw device bytes and long double samples, and the helpers that
 * choose and describe wave formats. A table pairs bytes with a reader, a writer and the quotient
 * expected, so each row goes from bytes to a sample and back. The other tests probe the spacing of
 * neighbouring codes, the refusal of samples out of range, the reader and resolution found for a
 * tag and sample size, and the wide formats derived from a base format. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "devices/uCommon.h"

namespace {

struct ReaderCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  // The reader and the writer of a row must be for the same format, since the loop feeds the
  // result of the one to the other.
  TSampleReader read;
  TSampleWriter write;
  // The divisor lies half a step above the largest code, 2^23 - 1/2 or 2^31 - 1/2, so the largest
  // code ends just below +1 and the smallest just past -1: -8388608 / 8388607.5 is about
  // -1.00000006.
  long double expected;
};

TEST(WideReaders, TakeEveryFormatsExtremesAndAMidValueExactly) {
  // The bytes run from the least significant up: 0x56, 0x34, 0x12 is 0x123456. Three bytes of 0xFF
  // are -1, which comes out right only if the reader extends the sign of the third byte.
  const ReaderCase cases[] = {
      {"24 max", {0xFF, 0xFF, 0x7F}, Int24ToSample, SampleToInt24, 8388607 / 8388607.5L},
      {"24 min", {0x00, 0x00, 0x80}, Int24ToSample, SampleToInt24, -8388608 / 8388607.5L},
      {"24 mid", {0x56, 0x34, 0x12}, Int24ToSample, SampleToInt24, 0x123456 / 8388607.5L},
      {"24 -1", {0xFF, 0xFF, 0xFF}, Int24ToSample, SampleToInt24, -1 / 8388607.5L},
      {"32 max",
       {0xFF, 0xFF, 0xFF, 0x7F},
       Int32ToSample,
       SampleToInt32,
       2147483647 / 2147483647.5L},
      {"32 min",
       {0x00, 0x00, 0x00, 0x80},
       Int32ToSample,
       SampleToInt32,
       -2147483648.0L / 2147483647.5L},
      {"32 mid",
       {0x78, 0x56, 0x34, 0x12},
       Int32ToSample,
       SampleToInt32,
       0x12345678 / 2147483647.5L},
      {"32 -1", {0xFF, 0xFF, 0xFF, 0xFF}, Int32ToSample, SampleToInt32, -1 / 2147483647.5L},
      {"float +1", {0x00, 0x00, 0x80, 0x3F}, FloatToSample, SampleToFloat, 1.0L},
      {"float -1", {0x00, 0x00, 0x80, 0xBF}, FloatToSample, SampleToFloat, -1.0L},
      {"float 2^-24", {0x00, 0x00, 0x80, 0x33}, FloatToSample, SampleToFloat, 0x1p-24L},
      {"float smallest step below 1",
       {0xFF, 0xFF, 0x7F, 0x3F},
       FloatToSample,
       SampleToFloat,
       1.0L - 0x1p-24L},
  };
  // The error is taken relative to the expected value, so a row that expects zero cannot be added
  // here: it would divide by zero.
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Within one part in 2^63: the reader's result is the exact quotient, rounded once.
    EXPECT_NEAR(static_cast<double>((c.read(c.bytes.data()) - c.expected) / c.expected), 0.0,
                1e-18);
    // No row contains 0xAA, so a byte that the writer leaves untouched shows up in the comparison.
    std::vector<std::uint8_t> back(c.bytes.size(), 0xAA);
    c.write(back.data(), c.read(c.bytes.data()));
    EXPECT_EQ(back, c.bytes) << "the sample comes back unchanged";
  }
}

TEST(WideReaders, NeighbouringIntegerSamplesStayApart) {
  // No loss: adjacent codes at the ends and the middle of the 32-bit range give distinct values,
  // one step of 1 / (2^31 - 1/2) apart.
  const std::int32_t codes[] = {2147483646, -2147483647, 0, 123456789};
  // The largest code listed is one below the 32-bit maximum, so v + 1 does not overflow.
  for (std::int32_t v : codes) {
    std::uint8_t a[4], b[4];
    std::memcpy(a, &v, 4);
    const std::int32_t w = v + 1;
    std::memcpy(b, &w, 4);
    const long double step = Int32ToSample(b) - Int32ToSample(a);
    // Scaling by full scale turns one step into 1. Samples rounded to a 53-bit double could be off
    // by 2^-54 near full scale, about 1.2e-7 after scaling, which is far more than the 1e-9
    // allowed.
    EXPECT_NEAR(static_cast<double>(step * 2147483647.5L), 1.0, 1e-9) << v;
  }
}

TEST(WideWriters, RefuseSamplesBeyondTheirRange) {
  std::uint8_t bytes[4];
  EXPECT_THROW(SampleToInt24(bytes, 1.0001L), std::range_error);
  EXPECT_THROW(SampleToInt32(bytes, -1.0001L), std::range_error);
  // NaN compares false with both limits, so a check written only as "below the minimum or above
  // the maximum" would let it through.
  EXPECT_THROW(SampleToFloat(bytes, std::numeric_limits<long double>::quiet_NaN()),
               std::range_error);
}

// A format of which only the tag and the sample size are set, all that these two look at.
WAVEFORMATEX Format(WORD tag, WORD bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = tag;
  f.wBitsPerSample = bits;
  return f;
}

TEST(SampleReaderFor, NamesTheReaderOfEveryFormatAndNoneForOthers) {
  const struct {
    WORD tag, bits;
    TSampleReader reader;
  } cases[] = {{WAVE_FORMAT_PCM, 8, ByteToSample},          {WAVE_FORMAT_PCM, 16, SmallIntToSample},
               {WAVE_FORMAT_PCM, 24, Int24ToSample},        {WAVE_FORMAT_PCM, 32, Int32ToSample},
               {WAVE_FORMAT_IEEE_FLOAT, 32, FloatToSample}, {WAVE_FORMAT_PCM, 12, nullptr},
               {WAVE_FORMAT_IEEE_FLOAT, 16, nullptr},       {7, 16, nullptr}};
  for (const auto& c : cases) {
    // Function pointers are compared, so a row fixes which reader is returned and not merely one
    // that behaves alike.
    EXPECT_EQ(SampleReaderFor(Format(c.tag, c.bits)), c.reader) << c.tag << " " << c.bits;
  }
}

// A 32-bit float resolves 24 bits: 23 stored mantissa bits and the implied leading one.
TEST(ResolutionBits, IsTheSampleSizeAndTheMantissaForFloats) {
  const struct {
    WORD tag, bits;
    unsigned resolution;
  } cases[] = {{WAVE_FORMAT_PCM, 8, 8},
               {WAVE_FORMAT_PCM, 16, 16},
               {WAVE_FORMAT_PCM, 24, 24},
               {WAVE_FORMAT_PCM, 32, 32},
               {WAVE_FORMAT_IEEE_FLOAT, 32, 24}};
  for (const auto& c : cases) {
    EXPECT_EQ(ResolutionBits(Format(c.tag, c.bits)), c.resolution) << c.tag << " " << c.bits;
  }
}

TEST(WideFormats, ListsFloatsThen32Then24BitsAtTheBaseRateAndChannels) {
  WAVEFORMATEX base{};
  base.nSamplesPerSec = 48000;
  base.nChannels = 2;
  base.wBitsPerSample = 16;
  CompleteFormat(base);
  EXPECT_TRUE(WideFormats(0, base).empty());
  // The flags are given in the reverse of the expected order, so the order of the list cannot come
  // from the order in which they are written here.
  const std::vector<WAVEFORMATEX> all =
      WideFormats(WAVE_WIDE_PCM24 | WAVE_WIDE_PCM32 | WAVE_WIDE_FLOAT32, base);
  // A wrong count must stop the test here, as the loop below indexes arrays of three by the size
  // of the list.
  ASSERT_EQ(all.size(), 3u);
  const std::string texts[] = {"Channels=2, Sampling=48000, Bits=32 float",
                               "Channels=2, Sampling=48000, Bits=32",
                               "Channels=2, Sampling=48000, Bits=24"};
  // Channels times bytes per sample: 2 * 4 = 8 for both 32-bit formats and 2 * 3 = 6 for 24 bits,
  // which gives 384000 and 288000 bytes per second.
  const WORD aligns[] = {8, 8, 6};
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(FormatText(all[i]), texts[i]);
    EXPECT_EQ(all[i].nBlockAlign, aligns[i]);
    EXPECT_EQ(all[i].nAvgBytesPerSec, 48000u * aligns[i]);
  }
  EXPECT_EQ(all[0].wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
  EXPECT_EQ(all[1].wFormatTag, WAVE_FORMAT_PCM);
}

}  // namespace
