// The mixer journal on the simulated card: what the mixers take over is recorded before the
// first write and forgotten when given back; a journal left by a process that no longer runs
// (here: one written under a pid that is gone) is put back at the next start, with one line.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "mixer/uMixer.h"
#include "mixer_fixture.h"
#include "platform/mixer_journal.h"

namespace {

namespace fs = std::filesystem;
namespace journal = platform::journal;

using TValues = std::map<DWORD, std::vector<DWORD>>;

class MixerJournal : public MixerTest {
 protected:
  void SetUp() override {
    MixerTest::SetUp();
    char pattern[] = "/tmp/varnel-journal-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    before = sim->Values();
  }
  void TearDown() override {
    journal::Disable();
    journal::SetIdentityForTest(0, 0);
    fs::remove_all(dir);
    MixerTest::TearDown();
  }
  std::size_t Files() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".journal";
    return n;
  }
  void Enable() {
    std::string error;
    ASSERT_TRUE(journal::Enable(dir, error)) << error;
  }
  // Both mixers of a run take their controls over and set a level, as a measurement does.
  void TakeOver() {
    out = std::make_unique<TMixer>(nullptr, sink);
    in = std::make_unique<TMixer>(nullptr, sink);
    ASSERT_TRUE(out->SetWaveOut(0));
    ASSERT_TRUE(in->SetWaveIn(0));
    out->SetVolume(0, 0.25);
    in->SetVolume(1, 0.5);
  }
  // The process dies with the controls taken over: its journal stays, and the mixer stays as it
  // left it (the mixer objects still give their controls back here, so that is undone after).
  void Crash() {
    const TValues during = sim->Values();
    journal::Disable();
    out.reset();
    in.reset();
    for (const auto& [id, value] : during) sim->ChangeByOtherProgram(id, value);
    left = sim->Values();
  }
  std::vector<std::string> Restore() {
    journal::SetIdentityForTest(0, 0);  // the next start is this process
    std::vector<std::string> lines;
    journal::RestoreAbandoned(dir, [&](const std::string& text, bool info) {
      lines.push_back((info ? "I " : "E ") + text);
    });
    return lines;
  }

  std::string dir;
  TValues before, left;
  std::unique_ptr<TMixer> out, in;
};

TEST_F(MixerJournal, TakingOverWritesAJournalAndGivingEverythingBackRemovesIt) {
  Enable();
  TakeOver();
  EXPECT_EQ(Files(), 1u);  // one mixer, one process
  out.reset();
  EXPECT_EQ(Files(), 1u);  // the input still holds its controls
  in.reset();
  EXPECT_EQ(Files(), 0u);
  EXPECT_EQ(sim->Values(), before);
}

TEST_F(MixerJournal, NothingIsRecordedUntilAFrontEndEnablesIt) {
  TakeOver();
  EXPECT_EQ(Files(), 0u);
}

struct Owner {
  const char* name;
  long pid;
  bool samePidAndStart;  // the recorded start time is the running process's own
  bool restored;
};

void PrintTo(const Owner& o, std::ostream* os) { *os << o.name; }

class MixerJournalOwner : public MixerJournal, public ::testing::WithParamInterface<Owner> {};

TEST_P(MixerJournalOwner, IsPutBackOnlyWhenItsProcessNoLongerRuns) {
  const Owner& o = GetParam();
  unsigned long long start = 1;  // not the start of any process that runs now
  if (o.samePidAndStart) {
    std::ifstream stat("/proc/" + std::to_string(o.pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;
    start = std::strtoull(field.c_str(), nullptr, 10);
  }
  journal::SetIdentityForTest(o.pid, start);
  Enable();
  TakeOver();
  Crash();
  ASSERT_NE(left, before);
  const std::vector<std::string> lines = Restore();
  if (o.restored) {
    EXPECT_EQ(sim->Values(), before);
    EXPECT_EQ(Files(), 0u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("I Mixer journal: \"Simulated sound card\": put back what process " +
                                 std::to_string(o.pid) + " left taken over: ",
                             0),
              0u)
        << lines[0];
  } else {
    EXPECT_EQ(sim->Values(), left);
    EXPECT_EQ(Files(), 1u);
    EXPECT_TRUE(lines.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MixerJournalOwner,
    ::testing::Values(Owner{"GoneProcess", 2147483647, false, true},
                      Owner{"RunningProcess", static_cast<long>(getppid()), true, false},
                      Owner{"PidNowOfAnotherProcess", static_cast<long>(getppid()), false, true},
                      Owner{"PidNowOfThisProcess", static_cast<long>(getpid()), false, true}),
    [](const ::testing::TestParamInfo<Owner>& i) { return std::string(i.param.name); });

TEST_F(MixerJournal, AJournalWhoseMixerIsNotHereIsKeptForALaterStart) {
  journal::SetIdentityForTest(2147483647, 1);
  Enable();
  TakeOver();
  Crash();
  sim::Config other;
  other.clock = sim::ClockMode::Stepped;
  other.name = "Another card";
  sim::UseSimulatorOnly(other);
  const std::vector<std::string> lines = Restore();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("E Mixer journal: \"Simulated sound card\" is not here", 0), 0u)
      << lines[0];
  EXPECT_EQ(Files(), 1u);
}

// The card's controls may have been renumbered since the journal was written (another driver,
// another kernel): an id whose control now bears another name is not written to.
TEST_F(MixerJournal, AnEntryForAnotherControlIsNotPutBackAndSaysSo) {
  journal::SetIdentityForTest(2147483647, 1);
  Enable();
  TakeOver();
  Crash();
  ASSERT_EQ(Files(), 1u);
  const fs::path file = fs::directory_iterator(dir)->path();
  std::ifstream in(file);
  std::string text, line;
  DWORD renamed = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word;
    DWORD id = 0, channels = 0, items = 0, holders = 0;
    if (renamed == 0 && fields >> word >> id >> channels >> items >> holders &&
        (word == "control" || word == "raw") && left.at(id) != before.at(id)) {
      std::ostringstream entry;
      entry << word << ' ' << id << ' ' << channels << ' ' << items << ' ' << holders;
      for (DWORD n = 0, v = 0; n < channels * (items ? items : 1) && fields >> v; ++n)
        entry << ' ' << v;
      line = entry.str() + " Bass Boost";
      renamed = id;
    }
    text += line + '\n';
  }
  in.close();
  ASSERT_NE(renamed, 0u);
  std::ofstream(file, std::ios::trunc) << text;

  const std::vector<std::string> lines = Restore();
  TValues want = before;
  want[renamed] = left.at(renamed);
  EXPECT_EQ(sim->Values(), want);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "E Mixer journal: \"Simulated sound card\": could not put back what "
                      "process 2147483647 left taken over: Bass Boost."),
            lines.end())
      << ::testing::PrintToString(lines);
}

TEST_F(MixerJournal, AJournalThatCannotBeReadIsLeftAloneWithALine) {
  std::ofstream(dir + "/Simulated_sound_card-12.journal") << "not a journal\n";
  const std::vector<std::string> lines = Restore();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("cannot be read"), std::string::npos) << lines[0];
  EXPECT_EQ(Files(), 1u);
  EXPECT_EQ(sim->Values(), before);
}

TEST_F(MixerJournal, AFolderThatCannotBeMadeIsRefused) {
  std::ofstream(dir + "/file") << "x";
  std::string error;
  EXPECT_FALSE(journal::Enable(dir + "/file/sub", error));
  EXPECT_NE(error.find("cannot be used"), std::string::npos) << error;
  EXPECT_FALSE(journal::Enabled());
}

// The folder's path names a file, at its end or above it: the line says which, not "File exists".
TEST_F(MixerJournal, AFolderThatIsAFileIsNamedAsOne) {
  std::ofstream(dir + "/file") << "x";
  for (const std::string& folder : {dir + "/file", dir + "/file/sub"}) {
    std::string error;
    EXPECT_FALSE(journal::Enable(folder, error));
    EXPECT_EQ(error, "the mixer journal folder " + folder + " cannot be used: " + dir +
                         "/file is a file, not a folder");
  }
}

}  // namespace
