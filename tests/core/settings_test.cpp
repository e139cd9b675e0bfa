// The settings file: the INI reader and writer, the program's seven keys and where the files
// live.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <limits>
#include <string>
#include <vector>

#include "core/uIniFile.h"
#include "core/uSettings.h"
#include "tests/support/file_text.h"

namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

// Each test gets a fixture object of its own and so a fresh folder, which QTemporaryDir removes
// with its contents at the end. No test can find a settings file that another one wrote.
class SettingsFile : public ::testing::Test {
 protected:
  // Only builds the name. The file does not exist until a test writes or saves it, which the
  // first-save test relies on.
  std::string Path() const { return (Dir.path() + "/varnel.ini").toStdString(); }
  QTemporaryDir Dir;
};

}  // namespace

// The whole file is compared, so the test pins key spelling and order as well as the number
// formats: a bool is stored as 1 and the resistor value 10 without a decimal point.
TEST_F(SettingsFile, AFirstSaveWritesTheSevenKeysInOrder) {
  TSettingsValues Values;
  Values.Output = 2;
  Values.SourceOut = 1;
  Values.Input = 3;
  Values.SourceIn = 0;
  Values.RefResistor = 10;
  Values.Swap = true;
  Values.RunMode = 1;
  ASSERT_TRUE(TSettings::Save(Path(), Values));
  EXPECT_EQ(ReadAll(Path()),
            "[Varnel]\nOutput=2\nSourceOut=1\nInput=3\nSourceIn=0\nReference resistor=10\n"
            "Swap L<->R=1\nRun mode=1\n");
}

TEST_F(SettingsFile, SavingKeepsOtherSectionsAndKeys) {
  // The stored section is spelled in lower case and holds one known key, Output, next to a foreign
  // one. The save therefore has to replace one value, add the other six and leave the rest alone.
  WriteAll(Path(),
           "; a comment\n[Simulator]\nZx = 2.2mH\nShort=0\n\n[varnel]\nOutput=5\nOwn key=abc\n");
  TSettingsValues Values;
  Values.RefResistor = 4.7;
  ASSERT_TRUE(TSettings::Save(Path(), Values));
  TIniFile Ini(Path());
  EXPECT_EQ(Ini.ReadString("Simulator", "Zx", ""), "2.2mH");
  EXPECT_EQ(Ini.ReadString("Simulator", "Short", ""), "0");
  EXPECT_EQ(Ini.ReadString("Varnel", "Own key", ""), "abc");
  // Output was not set in Values, so its initial 0 replaces the stored 5. The fallback -1 would
  // show up if the key had been lost.
  EXPECT_EQ(Ini.ReadInteger("Varnel", "Output", -1), 0);
  EXPECT_EQ(Ini.ReadString("Varnel", "Reference resistor", ""), "4.7");
  // The existing section is updated in place, not duplicated under another spelling.
  EXPECT_EQ(ReadAll(Path()).find("[Varnel]"), std::string::npos);
}

TEST_F(SettingsFile, SectionAndKeyNamesMatchWithoutCase) {
  WriteAll(Path(), "[VARNEL]\nreference RESISTOR=4.7\nswap l<->r=1\n");
  TSettings S(Path());
  EXPECT_EQ(S.ReadRefResistor(10), 4.7);
  EXPECT_TRUE(S.ReadSwap(false));
}

// The table shares one set of fallbacks: index 1 out of a count of 4, 10 Ohm and true. With a
// count of 4 the valid indices are 0 to 3, so Output=3 is taken while 4 and -1 fall back to 1.
// Hexadecimal is read for Output (0x2 gives 2) and Swap (0x0 gives false), and 4,7 with a comma is
// refused as a whole rather than read as 4.
TEST_F(SettingsFile, MissingMalformedOrOutOfRangeValuesGiveTheDefaults) {
  struct Case {
    const char* Line;
    int Index;  // ReadIndex("Output", current 1, count 4)
    double R;   // ReadRefResistor(10)
    bool Swap;  // ReadSwap(true)
  } Cases[] = {
      {"", 1, 10, true},
      {"Output=3\nReference resistor=4.7\nSwap L<->R=0\n", 3, 4.7, false},
      {"Output=0x2\nReference resistor=1e3\nSwap L<->R=5\n", 2, 1000, true},
      {"Output=abc\nReference resistor=4,7\nSwap L<->R=yes\n", 1, 10, true},
      {"Output=-1\nReference resistor=0\nSwap L<->R=0x0\n", 1, 10, false},
      {"Output=4\nReference resistor=-2\n", 1, 10, true},
      {"Output=\nReference resistor=\nSwap L<->R=\n", 1, 10, true},
  };
  for (const Case& C : Cases) {
    // The file is replaced before a new TSettings is made from it, so no case sees the values of
    // the one before. The text of the case is added to the failure message because the same three
    // checks serve the whole table.
    WriteAll(Path(), std::string("[Varnel]\n") + C.Line);
    TSettings S(Path());
    EXPECT_EQ(S.ReadIndex(TSettings::KeyOutput, 1, 4), C.Index) << C.Line;
    EXPECT_EQ(S.ReadRefResistor(10), C.R) << C.Line;
    EXPECT_EQ(S.ReadSwap(true), C.Swap) << C.Line;
  }
}

TEST_F(SettingsFile, EveryStoredValueThatIsNotUsedIsReportedWithItsLine) {
  WriteAll(Path(),
           "[Varnel]\nOutput=7\nSourceOut=x\nReference resistor=1e99\nSwap L<->R=yes\n"
           "Input=1\n");
  TSettings S(Path());
  EXPECT_EQ(S.ReadIndex(TSettings::KeyOutput, 1, 4), 1);
  EXPECT_EQ(S.ReadIndex(TSettings::KeySourceOut, 0, 4), 0);
  // A valid value in between: it is returned as stored and must not add an entry to the problems.
  EXPECT_EQ(S.ReadIndex(TSettings::KeyInput, 0, 4), 1);
  EXPECT_EQ(S.ReadRefResistor(10), 10);
  EXPECT_TRUE(S.ReadSwap(true));
  const std::string File = "Settings file " + Path() + ", line ";
  // The wording depends on the cause: 7 is a number but outside the count of 4, while x is no
  // number at all. The message for R also names the value that stays in force, here the 10 passed
  // to ReadRefResistor.
  const std::vector<std::string> Expected = {
      File + "2: 'Output=7' names no device or line of this machine; the current choice is kept",
      File + "3: 'SourceOut=x' is not a whole number; the current choice is kept",
      File +
          "4: 'Reference resistor=1e99' is refused: R must lie between 1 mOhm and 10 MOhm; "
          "R stays 10 Ohm",
      File + "5: 'Swap L<->R=yes' is not 0 or 1; Swap stays as it is",
  };
  EXPECT_EQ(S.Problems(), Expected);
}

// One settings file and what reading the curve choice from it must give. Name becomes part of the
// test's name, so it has to be unique and made of letters, digits and underscores.
struct CurveChoiceCase {
  const char* Name;
  const char* File;
  bool Curve;
  int Resolution;
  const char* From;
  const char* Problem;  // the line's text after "Settings file ..., line ", or ""
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it the
// struct would be shown as raw bytes, pointers included.
void PrintTo(const CurveChoiceCase& C, std::ostream* Os) { *Os << C.Name; }

// WithParamInterface adds the parameter to the existing fixture. TestWithParam would bring in a
// second Test base class beside the one SettingsFile already has.
class CurveChoiceRead : public SettingsFile,
                        public ::testing::WithParamInterface<CurveChoiceCase> {};

TEST_P(CurveChoiceRead, GivesTheStoredChoiceOrKeepsTheCurrentOneAndSaysWhy) {
  const CurveChoiceCase& C = GetParam();
  WriteAll(Path(), C.File);
  TSettings S(Path());
  // A default TCurveChoice plays the current choice. The "absent" case shows what it holds: no
  // curve, resolution 2 and From "10".
  const TCurveChoice Choice = S.ReadCurveChoice(TCurveChoice{});
  EXPECT_EQ(Choice.Curve, C.Curve);
  EXPECT_EQ(Choice.Resolution, C.Resolution);
  EXPECT_EQ(Choice.From, C.From);
  // An empty Problem turns into an empty list, so the cases without a message also check that
  // nothing is reported.
  const std::vector<std::string> Expected =
      *C.Problem ? std::vector<std::string>{"Settings file " + Path() + ", line " + C.Problem}
                 : std::vector<std::string>{};
  EXPECT_EQ(S.Problems(), Expected);
}

// Keys are judged one by one. In bad_measure the refused Measure=2 leaves Curve at false, yet
// Resolution=0 from the same section is taken; in bad_resolution Measure=1 counts although the
// resolution stays at 2.
INSTANTIATE_TEST_SUITE_P(
    Settings, CurveChoiceRead,
    ::testing::Values(
        CurveChoiceCase{"absent", "[Varnel]\nRun mode=1\n", false, 2, "10", ""},
        CurveChoiceCase{"stored", "[Curve]\nMeasure=1\nResolution=3\nFrom=20\n", true, 3, "20", ""},
        CurveChoiceCase{"bad_measure", "[Curve]\nMeasure=2\nResolution=0\n", false, 0, "10",
                        "2: 'Measure=2' is not one of 0..1; the current choice is kept"},
        CurveChoiceCase{"bad_resolution", "[Curve]\nMeasure=1\nResolution=x\n", true, 2, "10",
                        "3: 'Resolution=x' is not one of 0..3; the current choice is kept"}),
    [](const ::testing::TestParamInfo<CurveChoiceCase>& I) { return std::string(I.param.Name); });

// Saves three times to the same path. The untouched default succeeds without leaving any text, and
// the chosen curve then creates the section. The last save turns the curve off again and must
// still reach the file, or it would go on saying Measure=1.
TEST_F(SettingsFile, TheCurveSectionIsWrittenOnlyOnceTheCurveHasBeenChosen) {
  TCurveChoice Choice;
  ASSERT_TRUE(TSettings::SaveCurveChoice(Path(), Choice));
  EXPECT_EQ(ReadAll(Path()), "");
  Choice.Curve = true;
  Choice.To = "2000";
  ASSERT_TRUE(TSettings::SaveCurveChoice(Path(), Choice));
  Choice.Curve = false;
  ASSERT_TRUE(TSettings::SaveCurveChoice(Path(), Choice));
  EXPECT_EQ(ReadAll(Path()), "[Curve]\nMeasure=0\nResolution=2\nFrom=10\nTo=2000\n");
}

TEST_F(SettingsFile, TheBudgetInputsAreKeptInASectionOfTheirOwnAndBadOnesAreRefused) {
  TBudgetChoice Choice;
  // As with the curve, saving untouched defaults reports success but puts no text in the file.
  ASSERT_TRUE(TSettings::SaveBudgetChoice(Path(), Choice));
  EXPECT_EQ(ReadAll(Path()), "");
  Choice.RTolerancePct = 0.1;
  Choice.InputImpedance = "22k||100p";
  ASSERT_TRUE(TSettings::SaveBudgetChoice(Path(), Choice));
  TSettings S(Path());
  const TBudgetChoice Read = S.ReadBudgetChoice(TBudgetChoice{});
  // An exact comparison of doubles: the text written for 0.1 has to parse back to the same value,
  // not just to a close one.
  EXPECT_EQ(Read.RTolerancePct, 0.1);
  EXPECT_EQ(Read.InputImpedance, "22k||100p");
  EXPECT_TRUE(S.Problems().empty());

  // Both values are refused, a negative tolerance and an impedance that cannot be parsed. The
  // defaults 1 and "" stay, and each refusal adds one problem.
  WriteAll(Path(), "[Budget]\nR tolerance=-1\nInput impedance=22 kilo\n");
  TSettings Bad(Path());
  const TBudgetChoice Kept = Bad.ReadBudgetChoice(TBudgetChoice{});
  EXPECT_EQ(Kept.RTolerancePct, 1);
  EXPECT_EQ(Kept.InputImpedance, "");
  EXPECT_EQ(Bad.Problems().size(), 2u);
}

// Both limits belong to the range: 1e-3 and 1e7 pass, 0.99e-3 and 1.01e7 do not. NaN needs care
// when the check is changed, since it compares false with everything: a test for "below the
// minimum or above the maximum" would let it through.
TEST(ReferenceResistor, IsUsableFromOneMilliohmToTenMegohm) {
  struct Case {
    double R;
    bool Usable;
  } Cases[] = {
      {1e-3, true},
      {10, true},
      {1e7, true},
      {0.99e-3, false},
      {1.01e7, false},
      {0, false},
      {-10, false},
      {1e-12, false},
      {1e99, false},
      {std::numeric_limits<double>::infinity(), false},
      {std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const Case& C : Cases) EXPECT_EQ(RefResistorUsable(C.R), C.Usable) << C.R;
}

TEST_F(SettingsFile, KeysThatAreNoSettingAreReportedAndControlBytesEscaped) {
  WriteAll(Path(),
           "[Varnel]\nOutput=1\nOutptu=2\nswap l<->r=1\n[Curve]\nResolution=1\nFrom=20\n"
           "Colour=re\x1b[31md\n[Varnel]\nInput=1\x1b]0;x\x07"
           "2\n");
  TSettings S(Path());
  EXPECT_EQ(S.ReadIndex(TSettings::KeyInput, 0, 4), 0);
  S.CheckKeys();
  const std::string File = "Settings file " + Path() + ", line ";
  // Control bytes must appear as visible text such as \x1B, so that printing a message cannot send
  // an escape sequence to a terminal. In \x072 the escape is \x07 and the 2 is the file's own
  // character.
  const std::vector<std::string> Expected = {
      File + "10: 'Input=1\\x1B]0;x\\x072' is not a whole number; the current choice is kept",
      File + "3: 'Outptu=2' is not a setting of [Varnel]; it is kept in the file but not used",
      File +
          "8: 'Colour=re\\x1B[31md' is not a setting of [Curve]; it is kept in the file but not "
          "used",
  };
  EXPECT_EQ(S.Problems(), Expected);
}

TEST_F(SettingsFile, NoSourceLineAsSavedForAChainWithoutLinesIsNoProblem) {
  // -1 stands for "no line". With a count of 0 and a current value of -1 it is accepted silently;
  // with a count of 3 the valid indices are 0 to 2, so the same -1 is refused, 0 is kept and one
  // problem is added.
  WriteAll(Path(), "[Varnel]\nSourceOut=-1\nSourceIn=-1\n");
  TSettings S(Path());
  EXPECT_EQ(S.ReadIndex(TSettings::KeySourceOut, -1, 0), -1);
  EXPECT_EQ(S.ReadIndex(TSettings::KeySourceIn, -1, 0), -1);
  EXPECT_TRUE(S.Problems().empty());
  // Where the chain has lines, -1 names none of them.
  EXPECT_EQ(S.ReadIndex(TSettings::KeySourceIn, 0, 3), 0);
  EXPECT_EQ(S.Problems().size(), 1u);
}

TEST_F(SettingsFile, AMissingFileReadsAsEmpty) {
  // Nothing creates this path. The reads must simply return the current values passed to them.
  TSettings S(Path() + ".none");
  EXPECT_EQ(S.ReadIndex(TSettings::KeyInput, 2, 3), 2);
  EXPECT_EQ(S.ReadRefResistor(10), 10);
}

TEST_F(SettingsFile, AnUnwritableFileReportsFailure) {
  // The folders in this path do not exist. Save has to tell of the failure through its return
  // value, which is all a caller gets here.
  EXPECT_FALSE(TSettings::Save(Dir.path().toStdString() + "/no/such/folder/x.ini", {}));
}

TEST_F(SettingsFile, FilesLieBesideAWritableProgram) {
  // No program file is created in the folder; its path is enough for LocateProgramFiles to work
  // from.
  const TProgramFiles Files = LocateProgramFiles(Dir.path().toStdString() + "/varnel");
  EXPECT_EQ(Files.Settings, Path());
  EXPECT_EQ(Files.MixerReport, Dir.path().toStdString() + "/varnel.txt");
}

// A home folder of the test's own for the configuration folder, since test programs run side by
// side: in the shared ~/.qttest one would find the file another left there.
class TOwnHome {
 public:
  // The old HOME is stored by the initialiser before the body replaces it. In test mode Qt places
  // its standard locations under .qttest in the home folder, so they follow the new HOME, and the
  // application name becomes part of the configuration path.
  TOwnHome() : FOwn(qgetenv("HOME")) {
    qputenv("HOME", FHome.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName("varnel-test");
  }
  // Runs before the members are destroyed, so HOME points back to the old folder by the time FHome
  // deletes the temporary one.
  ~TOwnHome() {
    QStandardPaths::setTestModeEnabled(false);
    qputenv("HOME", FOwn);
  }
  // A copy would put HOME back a second time, at a moment of its own.
  TOwnHome(const TOwnHome&) = delete;
  TOwnHome& operator=(const TOwnHome&) = delete;
  QString Path() const { return FHome.path(); }

 private:
  QTemporaryDir FHome;
  QByteArray FOwn;
};

TEST(ProgramFiles, AReadOnlySettingsFileIsCopiedOnceToTheConfigurationFolderAndSaidSo) {
  // Has to come before writableLocation is asked, since the answer depends on HOME, the test mode
  // and the application name.
  const TOwnHome Home;
  const QString Config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  QDir(Config).removeRecursively();
  QTemporaryDir Program;
  const QString Beside = Program.path() + "/varnel.ini";
  WriteAll(Beside.toStdString(), "; mine\n[Varnel]\nReference resistor=4.7\n");
  // Only the file is made read-only; the folder around it stays writable. The move to the
  // configuration folder is thus caused by the file itself.
  QFile(Beside).setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);

  const TProgramFiles First = LocateProgramFiles(Program.path().toStdString() + "/varnel");
  EXPECT_EQ(First.Settings, (Config + "/varnel.ini").toStdString());
  EXPECT_EQ(ReadAll(First.Settings), "; mine\n[Varnel]\nReference resistor=4.7\n");
  EXPECT_NE(First.Note.find("were copied to " + First.Settings), std::string::npos) << First.Note;
  TSettingsValues Values;
  // A value that differs from the 4.7 in the old file. If the next call copied again, the read
  // below would give 4.7 instead of 22.
  Values.RefResistor = 22;
  ASSERT_TRUE(TSettings::Save(First.Settings, Values));

  // The next start reads what was saved, not the old file again.
  const TProgramFiles Next = LocateProgramFiles(Program.path().toStdString() + "/varnel");
  EXPECT_EQ(Next.Settings, First.Settings);
  EXPECT_NE(Next.Note.find("read from and saved to " + Next.Settings), std::string::npos);
  EXPECT_EQ(TSettings(Next.Settings).ReadRefResistor(10), 22);
  EXPECT_EQ(ReadAll(Beside.toStdString()), "; mine\n[Varnel]\nReference resistor=4.7\n");
}

TEST(ProgramFiles, AnInstalledProgramKeepsThemInTheConfigurationFolderThoughItCouldWriteBesideIt) {
  const TOwnHome Home;
  const QString Config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  QDir(Config).removeRecursively();
  QTemporaryDir Prefix;
  // FilesLieBesideAWritableProgram also uses a writable folder and expects the files beside the
  // program. What differs here is the folder's name, bin.
  ASSERT_TRUE(QDir(Prefix.path()).mkdir("bin"));
  const QString Bin = Prefix.path() + "/bin";
  // Rules out the other reason for using the configuration folder, a program folder that cannot be
  // written.
  ASSERT_TRUE(QFileInfo(Bin).isWritable());
  const TProgramFiles Files = LocateProgramFiles(Bin.toStdString() + "/varnel");
  EXPECT_EQ(Files.Settings, (Config + "/varnel.ini").toStdString());
  EXPECT_EQ(Files.MixerReport, (Config + "/varnel.txt").toStdString());
  EXPECT_EQ(Files.Note, "");
  // The configuration folder was removed above, so this succeeds only if it has been made again by
  // the time the file is written. The listing of bin then shows that nothing was put there on the
  // way.
  ASSERT_TRUE(TSettings::Save(Files.Settings, {}));
  EXPECT_EQ(QDir(Bin).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

TEST(ProgramFiles,
     AnInstalledProgramWritesNothingBesideItselfWhenTheConfigurationFolderCannotBeMade) {
  const TOwnHome Home;
  // The configuration folder's parent is a file.
  WriteAll((Home.Path() + "/.qttest").toStdString(), "x");
  const QString Config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  // The plain file named .qttest blocks the folder only if Qt's location really lies below this
  // home. Otherwise the test would prove nothing, so it stops here.
  ASSERT_TRUE(Config.startsWith(Home.Path())) << Config.toStdString();
  ASSERT_TRUE(QDir(Home.Path()).mkdir("bin"));
  const QString Bin = Home.Path() + "/bin";
  WriteAll((Bin + "/varnel.ini").toStdString(), "[Varnel]\nReference resistor=4.7\n");
  const TProgramFiles Files = LocateProgramFiles(Bin.toStdString() + "/varnel");
  // The paths still point to the configuration folder though it cannot be made. The note tells of
  // it and Save fails, rather than falling back to the writable bin folder.
  EXPECT_EQ(Files.Settings, (Config + "/varnel.ini").toStdString());
  EXPECT_EQ(Files.MixerReport, (Config + "/varnel.txt").toStdString());
  EXPECT_NE(Files.Note.find("changed settings cannot be saved"), std::string::npos) << Files.Note;
  EXPECT_FALSE(TSettings::Save(Files.Settings, {}));
  EXPECT_EQ(QDir(Bin).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList{"varnel.ini"});
  EXPECT_EQ(ReadAll((Bin + "/varnel.ini").toStdString()), "[Varnel]\nReference resistor=4.7\n");
}

TEST(ProgramFiles, GoToTheConfigurationFolderWhenTheProgramsFolderIsNotWritable) {
  const TOwnHome Home;
  // The program's folder does not exist, which counts as not writable.
  const TProgramFiles Files = LocateProgramFiles("/no/such/folder/varnel");
  const QString Config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  EXPECT_EQ(Files.Settings, (Config + "/varnel.ini").toStdString());
  EXPECT_EQ(Files.MixerReport, (Config + "/varnel.txt").toStdString());
}
