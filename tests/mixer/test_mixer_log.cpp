// The mixer report file on the simulated card.
#include <unistd.h>
#include <QTemporaryDir>

#include <fstream>
#include <iterator>

#include "mixer/uMixerLog.h"
#include "mixer_fixture.h"

namespace {

// Tests below address these lines by position: 14 and 15 are the recording destination and its
// selector, and the fault cases count lines from the top. Adding or removing a line means
// adjusting them.
const std::vector<std::string> kDefaultReport = {
    "--- Data mask ---",
    "- Line type ID, \"Name\": [Target Type] <Component Type> Channels",
    "-  \"Control Name\" <Control Type>",
    "-----------------",
    "Device 0, Simulated sound card",
    " Destination 0, \"Speakers\": [WAVEOUT] <DST_SPEAKERS> Ch= 2 Ctrls= 2",
    "   \"Volume\" <VOLUME> || Multi= 0 ID= 1",
    "   \"Mute\" <MUTE> | UNIFORM | Multi= 0 ID= 2",
    "  Source 0, \"Wave\": [WAVEOUT] <SRC_WAVEOUT> Ch= 2 Ctrls= 2",
    "   \"Volume\" <VOLUME> || Multi= 0 ID= 3",
    "   \"Mute\" <MUTE> | UNIFORM | Multi= 0 ID= 4",
    "  Source 1, \"Line\": [UNDEFINED] <SRC_LINE> Ch= 2 Ctrls= 2",
    "   \"Volume\" <VOLUME> || Multi= 0 ID= 5",
    "   \"Mute\" <MUTE> | UNIFORM | Multi= 0 ID= 6",
    " Destination 1, \"Recording\": [WAVEIN] <DST_WAVEIN> Ch= 2 Ctrls= 1",
    "   \"Recording Source\" <MUX> | MULTIPLE  UNIFORM | Multi= 3 ID= 10",
    "  Source 0, \"Line\": [UNDEFINED] <SRC_LINE> Ch= 2 Ctrls= 1",
    "   \"Volume\" <VOLUME> || Multi= 0 ID= 7",
    "  Source 1, \"Mic\": [UNDEFINED] <SRC_MICROPHONE> Ch= 2 Ctrls= 1",
    "   \"Volume\" <VOLUME> || Multi= 0 ID= 8",
    "  Source 2, \"Aux\": [UNDEFINED] <SRC_AUXILIARY> Ch= 2 Ctrls= 1",
    "   \"Volume\" <VOLUME> || Multi= 0 ID= 9",
    "------ End ------",
};

// Joins the first count lines, each ended by CR LF, the last one included. count must not exceed
// lines.size().
std::string Lines(const std::vector<std::string>& lines, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += lines[i] + "\r\n";
  return text;
}

class ReportTest : public MixerTest {
 protected:
  // Binary mode keeps the CR LF pairs as they were written, so line ends are compared too.
  std::string Read() {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Must stay declared before path, whose initializer calls it; the folder and its files go when
  // the fixture is destroyed.
  QTemporaryDir dir;
  std::string path = dir.filePath("Varnel.txt").toStdString();
};

TEST_F(ReportTest, TheDefaultCardGivesTheFullReport) {
  SaveMixerToFile(path);
  EXPECT_EQ(Read(), Lines(kDefaultReport, kDefaultReport.size()));
}

TEST_F(ReportTest, ADestinationWithoutControlsIsFollowedByItsSources) {
  sim::SimMixerOptions o;
  o.selectorType = 0;  // the recording destination loses its only control
  Use(o);
  SaveMixerToFile(path);
  std::vector<std::string> expected = kDefaultReport;
  expected[14] = " Destination 1, \"Recording\": [WAVEIN] <DST_WAVEIN> Ch= 2 Ctrls= 0";
  // Drops the selector's line. The volumes keep IDs 7 to 9 because the selector was numbered after
  // them, as 10.
  expected.erase(expected.begin() + 15);
  EXPECT_EQ(Read(), Lines(expected, expected.size()));
}

TEST_F(ReportTest, AnExistingFileIsReplaced) {
  // 5000 bytes are more than the whole report, so writing over the file without truncating it
  // would leave a tail of x.
  std::ofstream(path, std::ios::binary) << std::string(5000, 'x');
  SaveMixerToFile(path);
  EXPECT_EQ(Read(), Lines(kDefaultReport, kDefaultReport.size()));
}

TEST_F(ReportTest, AMachineWithoutMixersGetsOneLine) {
  sim::Config config;
  config.devices = false;
  sim::UseSimulatorOnly(config);
  SaveMixerToFile(path);
  // Not even the data mask heading is written when there is no mixer.
  EXPECT_EQ(Read(), "No sound device found.\r\n");
}

TEST_F(ReportTest, AFailingQueryEndsTheFileWithoutItsEndLine) {
  // nth picks the failing call. The third control query belongs to the output's "Line", whose
  // heading is already written, which gives 12 lines. The fifth line query is for the first
  // recording source and fails before its heading, which gives 16.
  struct Case {
    const char* call;
    unsigned nth;
    std::size_t lines;  // complete lines before the failure
  } cases[] = {
      {"mixerGetDevCapsA", 1, 4}, {"mixerGetLineControlsA", 3, 12}, {"mixerGetLineInfoA", 5, 16}};
  for (const Case& c : cases) {
    // Removes the previous round's fault so that just one is armed; the call counts below assume
    // this.
    platform::faults::Clear();
    platform::faults::Fail(c.call, MMSYSERR_ERROR, c.nth);
    SaveMixerToFile(path);
    EXPECT_EQ(Read(), Lines(kDefaultReport, c.lines)) << c.call;
  }
}

TEST_F(ReportTest, AWriteThatFailsRaisesAfterTheFileIsClosed) {
  // /dev/full takes the open and refuses every byte.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  // A file that opens but cannot be written raises, whereas one that cannot be created is passed
  // over silently, as the next test shows.
  EXPECT_THROW(SaveMixerToFile("/dev/full"), std::ios_base::failure);
}

TEST_F(ReportTest, AFileThatCannotBeCreatedIsSkippedSilently) {
  std::string bad = dir.filePath("missing/Varnel.txt").toStdString();
  EXPECT_NO_THROW(SaveMixerToFile(bad));
  // Also proves that the missing folder was not created along the way.
  EXPECT_FALSE(std::ifstream(bad).is_open());
}

}  // namespace
