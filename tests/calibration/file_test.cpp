// The saved calibration: what is written comes back exactly, and every kind of file that must
// not be used is refused with its reason and leaves everything as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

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
  r.vector.load.present.fill(true);
  r.vector.load.ratio.fill({0.0909090909090909091L, -1e-19L});
  r.vector.loadOhm = 100;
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

// Each refusal: what is done to a good file, and the reason given.
struct RefusalCase {
  const char* name;
  std::function<std::string(std::string)> spoil;  // from the good file's text
  const char* reason;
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
    {"AnotherVersion", [](std::string t) { return ReplaceFirst(t, "version=1", "version=2"); },
     "version 2 is not supported (this program reads version 1)"},
    {"AChangedValue", [](std::string t) { return ReplaceFirst(t, "rate=48000", "rate=44100"); },
     "damaged: the checksum does not match"},
    {"ACutOffFile", [](std::string t) { return t.substr(0, t.size() / 2); },
     "damaged: no checksum"},
    {"ALostNewline", [](std::string t) { return ReplaceFirst(t, "\nbits=", "bits="); },
     "damaged: the checksum does not match"},
};

class Refused : public File, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refused, WithItsReasonAndTheRecordUntouched) {
  ASSERT_EQ(calibration::Write(Path(), Sample()), "");
  Replace(GetParam().spoil(Contents()));
  calibration::Record record;
  record.made = "untouched";
  EXPECT_EQ(calibration::Read(Path(), record), GetParam().reason);
  EXPECT_EQ(record.made, "untouched");
  EXPECT_TRUE(record.tables.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, Refused, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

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
