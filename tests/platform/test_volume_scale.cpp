// The mapping of mixer levels onto a volume element's raw values and back, on each of its three
// scales, at the ends of each range and between them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/volume_scale.h"

namespace {

using platform::VolumeScale;

// A card's capture element as HDA codecs have it: raw 0..31 in steps of 1.5 dB up to 0 dB.
long HdaGain(long raw) { return -4650 + 150 * raw; }
constexpr long kHdaMin = 0, kHdaMax = 31;

long ToRaw(VolumeScale scale, DWORD level, long min, long max) {
  switch (scale) {
    case VolumeScale::Linear: return platform::LevelToRaw(level, min, max);
    case VolumeScale::Cubic: return platform::LevelToCubicRaw(level, min, max);
    default: return platform::DbLevelToRaw(level, min, max, HdaGain);
  }
}

DWORD ToLevel(VolumeScale scale, long raw, long min, long max) {
  switch (scale) {
    case VolumeScale::Linear: return platform::RawToLevel(raw, min, max);
    case VolumeScale::Cubic: return platform::CubicRawToLevel(raw, min, max);
    default: return platform::DbRawToLevel(raw, min, HdaGain);
  }
}

struct MapCase {
  const char* name;
  VolumeScale scale;
  long min, max;
  DWORD level;
  long raw;         // the raw value the level sets
  DWORD levelBack;  // the level that raw value reads as
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class VolumeMapping : public ::testing::TestWithParam<MapCase> {};

TEST_P(VolumeMapping, ALevelSetsTheRawValueAndTheRawValueReadsAsTheLevel) {
  const MapCase& c = GetParam();
  EXPECT_EQ(ToRaw(c.scale, c.level, c.min, c.max), c.raw);
  EXPECT_EQ(ToLevel(c.scale, c.raw, c.min, c.max), c.levelBack);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, VolumeMapping, ::testing::Values(
    MapCase{"LinearSilenceIsTheBottom",      VolumeScale::Linear, 0, 100, 0, 0, 0},
    MapCase{"LinearFullIsTheTop",            VolumeScale::Linear, 0, 100, 65535, 100, 65535},
    MapCase{"LinearHalfRoundsToEven",        VolumeScale::Linear, 0, 100, 32768, 50, 32768},
    MapCase{"LinearOffsetRange",             VolumeScale::Linear, -10, 10, 65535, 10, 65535},
    MapCase{"LinearEmptyRangeIsItsBottom",   VolumeScale::Linear, 5, 5, 40000, 5, 0},
    MapCase{"CubicSilenceIsTheBottom",       VolumeScale::Cubic, 0, 65536, 0, 0, 0},
    MapCase{"CubicFullIsTheTop",             VolumeScale::Cubic, 0, 65536, 65535, 65536, 65535},
    MapCase{"CubicAnEighthIsHalfTheRange",   VolumeScale::Cubic, 0, 65536, 8192, 32768, 8192},
    MapCase{"CubicHalfOnAShortRange",        VolumeScale::Cubic, 0, 100, 32768, 79, 32311},
    MapCase{"DbSilenceIsTheBottomNotTheTop", VolumeScale::Db, kHdaMin, kHdaMax, 0, 0, 0},
    MapCase{"DbFullIsZeroDb",                VolumeScale::Db, kHdaMin, kHdaMax, 65535, 31, 65535},
    MapCase{"DbHalfIsTheNearestToMinus6Db",  VolumeScale::Db, kHdaMin, kHdaMax, 32768, 27, 32845},
    MapCase{"DbQuarterIsTheNearestToMinus12Db", VolumeScale::Db, kHdaMin, kHdaMax, 16384, 23,
            16462},
    MapCase{"DbBelowTheRangeIsItsBottom",    VolumeScale::Db, kHdaMin, kHdaMax, 100, 0, 0},
    MapCase{"DbJustAboveTheBottomStep",      VolumeScale::Db, kHdaMin, kHdaMax, 400, 1, 369}),
  [](const ::testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(VolumeMapping, ADbLevelPicksTheNearerOfTheTwoRawValuesAroundItsGain) {
  // -6.02 dB lies 0.02 dB from raw 27 (-6.0 dB) and 1.48 dB from raw 26 (-7.5 dB); -6.9 dB lies
  // nearer raw 26.
  EXPECT_EQ(platform::DbLevelToRaw(32768, kHdaMin, kHdaMax, HdaGain), 27);
  const DWORD minus69 = platform::CentiDbToLevel(-690);
  EXPECT_EQ(platform::DbLevelToRaw(minus69, kHdaMin, kHdaMax, HdaGain), 26);
  // A gain above the top of the table is the top.
  EXPECT_EQ(platform::DbLevelToRaw(65535, kHdaMin, 20, HdaGain), 20);
}

}  // namespace
