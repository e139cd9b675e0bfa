// The saved calibration: what is written comes back exactly, and every kind of file that must
// not be used is refused with its reason and leaves everything as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "calibration/calibration_file.h"

namespace {

calibration::Record Sample() {
  calibration::Record r;
  r.context = {"Simulated sound card", "Simulated sound card", "Line", "Wave", 48000, 16, 2,
               10.000000000000000001L};
  r.made = "2026-12-24 05:30:00";
  r.tables.assign(2, std::vector<TCalibrStep>(5));
  for (int ch = 0; ch < 2; ++ch)
    for (int s = 0; s < 5; ++s) r.tables[ch][s] = {1e-4L * (ch + 1) / 3, (1 << s) / 0.985L};
  r.vector.shorted.measured = true;
  for (int i = 0; i < correction::kBins; ++i) {
    r.vector.shorted.present[i] = i != 0;
    r.vector.shorted.ratio[i] = {1 - 1e-3L * i / 7, -2e-4L * i / 3};
  }
  r.vector.load.measured = true;
  r.vector.load.present.assign(correction::kBins, true);
  r.vector.load.ratio.assign(correction::kBins, {0.0909090909090909091L, -1e-19L});
  r.vector.loadOhm = 100;
  return r;
}

correction::Grid CurveGrid(int perOctave = 12, std::size_t first = 14) {
  correction::Grid g;
  g.rate = 48000;
  g.period = 65536;
  g.perOctave = perOctave;
  g.bins.clear();
  for (std::size_t b = first; b < 30000; b += b / 10 + 1) g.bins.push_back(b);
  return g;
}

// The sample with steps on the curve's tones beside the ten tones'.
calibration::Record WithCurve() {
  calibration::Record r = Sample();
  r.curve = correction::VectorCalibration::For(CurveGrid());
  r.curve.shorted.measured = r.curve.open.measured = true;
  for (std::size_t k = 0; k < r.curve.grid.bins.size(); ++k) {
    r.curve.shorted.present[k] = k % 17 != 5;
    r.curve.shorted.ratio[k] = {1 - 1e-4L * k / 7, -3e-5L * k / 11};
    r.curve.open.present[k] = true;
    r.curve.open.ratio[k] = {1e-6L * k, 1e-7L / (k + 1)};
  }
  return r;
}

class File : public ::testing::Test {
 protected:
  // CTest runs each case as a process of its own, in parallel: one file per process.
  std::string Path() const {
    return ::testing::TempDir() + "varnel_calibration_test_" + std::to_string(getpid()) + ".cal";
  }
  ~File() override {
    std::remove(Path().c_str());
    std::remove((Path() + ".new").c_str());
  }
  std::string Contents() const {
    std::ifstream in(Path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Replace(const std::string& text) { std::ofstream(Path(), std::ios::binary) << text; }
};

TEST_F(File, RoundTripGivesBackEveryValueExactly) {
  const calibration::Record written = Sample();
  ASSERT_EQ(calibration::Write(Path(), written), "");
  calibration::Record read;
  ASSERT_EQ(calibration::Read(Path(), read), "");
  EXPECT_EQ(read.context.inputDevice, written.context.inputDevice);
  EXPECT_EQ(read.context.outputSource, "Wave");
  EXPECT_EQ(read.context.rate, 48000u);
  EXPECT_EQ(read.context.bits, 16);
  EXPECT_EQ(read.context.channels, 2);
  EXPECT_EQ(read.context.r, written.context.r);
  EXPECT_EQ(read.made, written.made);
  ASSERT_EQ(read.tables.size(), 2u);
  for (int ch = 0; ch < 2; ++ch)
    for (int s = 0; s < 5; ++s) {
      EXPECT_EQ(read.tables[ch][s].Offset, written.tables[ch][s].Offset);
      EXPECT_EQ(read.tables[ch][s].Gain, written.tables[ch][s].Gain);
    }
  EXPECT_TRUE(read.vector.shorted.measured);
  EXPECT_FALSE(read.vector.open.measured);
  EXPECT_TRUE(read.vector.load.measured);
  EXPECT_EQ(read.vector.loadOhm, 100);
  for (int i = 0; i < correction::kBins; ++i) {
    EXPECT_EQ(read.vector.shorted.present[i], i != 0);
    if (i != 0) {
      EXPECT_EQ(read.vector.shorted.ratio[i], written.vector.shorted.ratio[i]);
    }
    EXPECT_EQ(read.vector.load.ratio[i], written.vector.load.ratio[i]);
  }
  EXPECT_EQ(Contents().rfind("Varnel calibration\nversion=1\n", 0), 0u);
}

TEST_F(File, RoundTripWithCurveStepsGivesBackTheGridAndEveryRatioExactly) {
  const calibration::Record written = WithCurve();
  ASSERT_EQ(calibration::Write(Path(), written), "");
  EXPECT_EQ(Contents().rfind("Varnel calibration\nversion=2\n", 0), 0u);
  calibration::Record read;
  ASSERT_EQ(calibration::Read(Path(), read), "");
  EXPECT_TRUE(read.curve.grid == written.curve.grid);
  EXPECT_TRUE(read.vector.shorted.measured);
  EXPECT_TRUE(read.curve.shorted.measured);
  EXPECT_TRUE(read.curve.open.measured);
  EXPECT_FALSE(read.curve.load.measured);
  ASSERT_EQ(read.curve.shorted.ratio.size(), written.curve.grid.bins.size());
  for (std::size_t k = 0; k < written.curve.grid.bins.size(); ++k) {
    EXPECT_EQ(read.curve.shorted.present[k], written.curve.shorted.present[k]) << k;
    if (written.curve.shorted.present[k]) {
      EXPECT_EQ(read.curve.shorted.ratio[k], written.curve.shorted.ratio[k]) << k;
    }
    EXPECT_EQ(read.curve.open.ratio[k], written.curve.open.ratio[k]) << k;
  }
  EXPECT_EQ(calibration::GridMismatch(read, written.curve.grid), "");
}

TEST_F(File, AFileOfVersionOneStillReadsWithoutCurveSteps) {
  ASSERT_EQ(calibration::Write(Path(), Sample()), "");
  ASSERT_EQ(Contents().rfind("Varnel calibration\nversion=1\n", 0), 0u);
  calibration::Record read;
  ASSERT_EQ(calibration::Read(Path(), read), "");
  EXPECT_TRUE(read.vector.shorted.measured);
  EXPECT_FALSE(read.curve.shorted.measured);
}

// Each refusal: what is done to a good file, and the reason given.
struct RefusalCase {
  const char* name;
  std::function<std::string(std::string)> spoil;  // from the good file's text
  const char* reason;
  bool curve = false;  // spoils the sample with curve steps
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

std::string ReplaceFirst(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

const RefusalCase kRefusals[] = {
    {"AForeignFile", [](std::string) { return std::string("[Varnel]\nOutput=0\n"); },
     "not a calibration file of this program"},
    {"AnEmptyFile", [](std::string) { return std::string(); },
     "not a calibration file of this program"},
    {"AnotherVersion", [](std::string t) { return ReplaceFirst(t, "version=1", "version=3"); },
     "version 3 is not supported (this program reads versions 1 and 2)"},
    {"AChangedValue", [](std::string t) { return ReplaceFirst(t, "rate=48000", "rate=44100"); },
     "damaged: the checksum does not match"},
    {"ACutOffFile", [](std::string t) { return t.substr(0, t.size() / 2); },
     "damaged: no checksum"},
    {"ALostNewline", [](std::string t) { return ReplaceFirst(t, "\nbits=", "bits="); },
     "damaged: the checksum does not match"},
};

class Refused : public File, public ::testing::WithParamInterface<RefusalCase> {};

// A curve's grid that does not hold together, written with a checksum that matches.
std::string Resummed(std::string text, const std::string& from, const std::string& to) {
  text = ReplaceFirst(text, from, to);
  const std::size_t sum = text.rfind("checksum=");
  const std::string body = text.substr(0, sum);
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : body) h = (h ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return body + "checksum=" + hex + "\n";
}

// Spoiled from the file of the sample with curve steps.
const RefusalCase kCurveRefusals[] = {
    {"BinsThatDoNotRise",
     [](std::string t) { return Resummed(t, "curve bin 1=16", "curve bin 1=14"); },
     "damaged: the curve's bins do not rise", true},
    {"ABinBeyondThePeriod",
     [](std::string t) { return Resummed(t, "curve bin 0=14", "curve bin 0=40000"); },
     "damaged: bad value of 'curve bin 0'", true},
    {"AMissingCurveRatio",
     [](std::string t) { return Resummed(t, "curve short 3=", "curve short x="); },
     "damaged: missing 'curve short 3'", true},
    {"CurveStepsWithoutTheShort",
     [](std::string t) { return Resummed(t, "curve short=1", "curve short=0"); },
     "damaged: the curve's steps have no short", true},
};

// The line of `key` with another value, written with a checksum that matches.
std::string ResummedLine(const std::string& text, const std::string& key,
                         const std::string& value) {
  const std::size_t at = text.find("\n" + key + "=") + 1;
  const std::size_t end = text.find('\n', at);
  return Resummed(text, text.substr(at, end - at), key + "=" + value);
}

// Values no calibration run would have kept, in a file whose checksum is right.
const RefusalCase kImplausible[] = {
    {"AShortRatioOfZero", [](std::string t) { return ResummedLine(t, "short 1", "0 0"); },
     "implausible values: Short refused: the terminals read as an open at 46.88 Hz, not a "
     "short (more than 5 % of R)."},
    {"ALoadThatIsNotItsValue", [](std::string t) { return ResummedLine(t, "load ohm", "47"); },
     "implausible values: Load refused: the load reads 99.98 ohm at 46.88 Hz, not 47 ohm (more "
     "than 25 % off)."},
    {"AGainNearZero", [](std::string t) { return ResummedLine(t, "step 1 2", "0 1e-30"); },
     "implausible values: the table's step 1 2 is no calibration (offset 0, gain 1e-30)"},
    {"AnOffsetBeyondFullScale", [](std::string t) { return ResummedLine(t, "step 0 0", "5 1"); },
     "implausible values: the table's step 0 0 is no calibration (offset 5, gain 1)"},
};

TEST_P(Refused, WithItsReasonAndTheRecordUntouched) {
  ASSERT_EQ(calibration::Write(Path(), GetParam().curve ? WithCurve() : Sample()), "");
  Replace(GetParam().spoil(Contents()));
  calibration::Record record;
  record.made = "untouched";
  EXPECT_EQ(calibration::Read(Path(), record), GetParam().reason);
  EXPECT_EQ(record.made, "untouched");
  EXPECT_TRUE(record.tables.empty());
  EXPECT_FALSE(record.curve.shorted.measured);
}

INSTANTIATE_TEST_SUITE_P(Files, Refused, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(CurveFiles, Refused, ::testing::ValuesIn(kCurveRefusals),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Values, Refused, ::testing::ValuesIn(kImplausible),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(File, WithLinesEndingInCrLfReadsAsWritten) {
  ASSERT_EQ(calibration::Write(Path(), WithCurve()), "");
  std::string Lines;
  for (char c : Contents()) Lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
  Replace(Lines);
  calibration::Record read;
  ASSERT_EQ(calibration::Read(Path(), read), "");
  EXPECT_EQ(read.context.inputDevice, "Simulated sound card");
  EXPECT_EQ(read.vector.loadOhm, 100);
  EXPECT_TRUE(read.curve.grid == WithCurve().curve.grid);
}

TEST_F(File, ThatHasNoEndIsRefusedAfterItsLimit) {
  calibration::Record record;
  EXPECT_EQ(calibration::Read("/dev/zero", record),
            "/dev/zero is larger than 64 MB: not a file of this program");
  EXPECT_TRUE(record.tables.empty());
}

// The steps' scatter and the input impedance the load step measured travel in keys that an
// older version passes over: the version stays, and a file without them reads with a scatter
// of 0 and no input impedance.
TEST_F(File, TheStepsScatterAndTheMeasuredInputRoundTripInKeysOlderVersionsPassOver) {
  calibration::Record written = Sample();
  for (int i = 0; i < correction::kBins; ++i) {
    written.vector.shorted.u[i] = 1e-6L * (i + 1) / 3;
    written.vector.load.u[i] = 2e-7L / (i + 1);
  }
  written.vector.input = {true, 1 / 22e3L, 100e-12L, 0.02L / 22e3L, 15e-12L};
  ASSERT_EQ(calibration::Write(Path(), written), "");
  const std::string text = Contents();
  EXPECT_EQ(text.rfind("Varnel calibration\nversion=1\n", 0), 0u);
  calibration::Record read;
  ASSERT_EQ(calibration::Read(Path(), read), "");
  for (int i = 1; i < correction::kBins; ++i) {
    EXPECT_EQ(read.vector.shorted.u[i], written.vector.shorted.u[i]);
    EXPECT_EQ(read.vector.load.u[i], written.vector.load.u[i]);
  }
  ASSERT_TRUE(read.vector.input.known);
  EXPECT_EQ(read.vector.input.g, written.vector.input.g);
  EXPECT_EQ(read.vector.input.c, written.vector.input.c);
  EXPECT_EQ(read.vector.input.ug, written.vector.input.ug);
  EXPECT_EQ(read.vector.input.uc, written.vector.input.uc);

  std::string older;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.find(" u ") == std::string::npos && line.rfind("input impedance", 0) != 0 &&
        line.rfind("checksum=", 0) != 0)
      older += line + "\n";
  Replace(older + "checksum=0\n");
  Replace(Resummed(Contents(), "made=", "made="));
  calibration::Record old;
  ASSERT_EQ(calibration::Read(Path(), old), "");
  EXPECT_EQ(old.vector.shorted.u[3], 0);
  EXPECT_FALSE(old.vector.input.known);
  EXPECT_EQ(old.vector.shorted.ratio[3], written.vector.shorted.ratio[3]);
}

TEST_F(File, AMissingFileIsRefused) {
  calibration::Record record;
  EXPECT_EQ(calibration::Read(Path() + ".none", record), "cannot read " + Path() + ".none");
}

TEST_F(File, AFailedWriteLeavesTheOldFile) {
  ASSERT_EQ(calibration::Write(Path(), Sample()), "");
  const std::string before = Contents();
  EXPECT_EQ(calibration::Write(::testing::TempDir() + "no such folder/x.cal", Sample()),
            "cannot write " + ::testing::TempDir() + "no such folder/x.cal");
  EXPECT_EQ(Contents(), before);
}

struct MismatchCase {
  const char* name;
  std::function<void(calibration::Context&)> change;
  const char* reason;
};

void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }

const MismatchCase kMismatches[] = {
    {"InputDevice", [](auto& c) { c.inputDevice = "USB"; },
     "made for input 'Simulated sound card', not 'USB'"},
    {"OutputDevice", [](auto& c) { c.outputDevice = "HDMI"; },
     "made for output 'Simulated sound card', not 'HDMI'"},
    {"InputSource", [](auto& c) { c.inputSource = "Mic"; },
     "made for input source 'Line', not 'Mic'"},
    {"OutputSource", [](auto& c) { c.outputSource = "Line"; },
     "made for output source 'Wave', not 'Line'"},
    {"Rate", [](auto& c) { c.rate = 44100; }, "made at 48000 Hz, not 44100 Hz"},
    {"Bits", [](auto& c) { c.bits = 8; }, "made for 2 channels of 16 bits, not 2 of 8"},
    {"Channels", [](auto& c) { c.channels = 1; }, "made for 2 channels of 16 bits, not 1 of 16"},
    {"R", [](auto& c) { c.r = 4.7L; }, "made with R = 10 ohm, not 4.7 ohm"},
};

class Mismatched : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(Mismatched, NamesWhatDiffers) {
  calibration::Record record = Sample();
  record.context.r = 10;
  calibration::Context inUse = record.context;
  EXPECT_EQ(calibration::Mismatch(record, inUse), "");
  GetParam().change(inUse);
  EXPECT_EQ(calibration::Mismatch(record, inUse), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Context, Mismatched, ::testing::ValuesIn(kMismatches),
                         [](const auto& info) { return std::string(info.param.name); });

class SetupIds : public ::testing::TestWithParam<MismatchCase> {};

// Every part of the setup that a calibration is refused for names a file of its own.
TEST_P(SetupIds, DifferForEveryPartOfTheSetup) {
  const calibration::Context setup = Sample().context;
  calibration::Context other = setup;
  GetParam().change(other);
  const std::string id = calibration::SetupId(setup, correction::Grid());
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(calibration::SetupId(setup, correction::Grid()), id);
  EXPECT_NE(calibration::SetupId(other, correction::Grid()), id);
}

INSTANTIATE_TEST_SUITE_P(Context, SetupIds, ::testing::ValuesIn(kMismatches),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SetupId, DiffersForTheTenTonesAndEachCurveGrid) {
  const calibration::Context setup = Sample().context;
  const std::string tenTones = calibration::SetupId(setup, correction::Grid());
  const std::string curve = calibration::SetupId(setup, CurveGrid());
  EXPECT_NE(curve, tenTones);
  EXPECT_EQ(calibration::SetupId(setup, CurveGrid()), curve);
  EXPECT_NE(calibration::SetupId(setup, CurveGrid(24)), curve);
  EXPECT_NE(calibration::SetupId(setup, CurveGrid(12, 15)), curve);
}

// R is typed by the user and stored with every digit: only rounding may separate the R in use
// from the file's, so a relative difference of a part in 10^12 is where a match ends.
struct RCase {
  const char* name;
  long double relative;  // of the R in use from the file's
  const char* reason;
};

void PrintTo(const RCase& c, std::ostream* os) { *os << c.name; }

const RCase kRs[] = {
    {"ATenthOfItsToleranceAbove", 1e-13L, ""},
    {"ATenthOfItsToleranceBelow", -1e-13L, ""},
    {"ThreeTimesItsToleranceAbove", 3e-12L, "made with R = 10 ohm, not 10.00000000003 ohm"},
    {"ThreeTimesItsToleranceBelow", -3e-12L, "made with R = 10 ohm, not 9.99999999997 ohm"},
    {"APartInAThousandAbove", 1e-3L, "made with R = 10 ohm, not 10.01 ohm"},
};

class RInUse : public ::testing::TestWithParam<RCase> {};

TEST_P(RInUse, MatchesTheFilesROnlyWithinAPartInATrillion) {
  calibration::Record record = Sample();
  record.context.r = 10;
  calibration::Context inUse = record.context;
  inUse.r = 10 * (1 + GetParam().relative);
  EXPECT_EQ(calibration::Mismatch(record, inUse), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Context, RInUse, ::testing::ValuesIn(kRs),
                         [](const auto& info) { return std::string(info.param.name); });

// The tones a record's steps were measured at against those in use.
struct GridCase {
  const char* name;
  bool curveRecord;        // WithCurve() without the ten tones' steps, else Sample()
  correction::Grid inUse;  // the ten tones by default
  const char* reason;      // "" when it fits
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

const GridCase kGrids[] = {
    {"TenTonesOnTheTenTones", false, {}, ""},
    {"TheCurveOnItsOwnGrid", true, CurveGrid(), ""},
    {"TenTonesForTheCurve", false, CurveGrid(),
     "made for the ten tones, not for the curve at 1/12 octave from 10.25 Hz to 21.9 kHz "
     "(65536 frames at 48000 Hz) (calibrate in the curve mode)"},
    {"TheCurveForTheTenTones",
     true,
     {},
     "made for the curve at 1/12 octave from 10.25 Hz to 21.9 kHz (65536 frames at 48000 Hz), "
     "not for the ten tones"},
    {"AnotherResolution", true, CurveGrid(24),
     "made for the curve at 1/12 octave from 10.25 Hz to 21.9 kHz (65536 frames at 48000 Hz), "
     "not 1/24 octave from 10.25 Hz to 21.9 kHz (65536 frames at 48000 Hz)"},
    {"AnotherRange", true, CurveGrid(12, 30),
     "made for the curve at 1/12 octave from 10.25 Hz to 21.9 kHz (65536 frames at 48000 Hz), "
     "not 1/12 octave from 21.97 Hz to 20.44 kHz (65536 frames at 48000 Hz)"},
};

class Grids : public ::testing::TestWithParam<GridCase> {};

TEST_P(Grids, AreRefusedWithALineUnlessTheyFit) {
  calibration::Record record = GetParam().curveRecord ? WithCurve() : Sample();
  if (GetParam().curveRecord) record.vector = correction::VectorCalibration();
  EXPECT_EQ(calibration::GridMismatch(record, GetParam().inUse), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Steps, Grids, ::testing::ValuesIn(kGrids),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Apply, PutsTheTablesAndStepsInPlaceOrNothing) {
  const calibration::Record record = Sample();
  TCalibrIn stage;
  correction::VectorCalibration vector;
  ASSERT_TRUE(calibration::Apply(record, stage, vector));
  EXPECT_EQ(stage.FChannels[1].Steps[3].Gain, record.tables[1][3].Gain);
  EXPECT_EQ(calibration::Tables(stage)[0][2].Offset, record.tables[0][2].Offset);
  EXPECT_TRUE(vector.load.measured);

  calibration::Record three = record;
  three.tables.push_back(three.tables[0]);
  TCalibrIn fresh;
  correction::VectorCalibration none;
  EXPECT_FALSE(calibration::Apply(three, fresh, none));
  EXPECT_EQ(fresh.FChannels[1].Steps[3].Gain, 8);
  EXPECT_FALSE(none.shorted.measured);
}

}  // namespace
