// The settings file's line reader and writer: what each kind of line reads as, which lines are
// reported as not read (with their numbers), and that a write keeps every line it does not set.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <ostream>
#include <string>
#include <vector>

#include "core/uIniFile.h"
#include "tests/support/case_name.h"
#include "tests/support/file_text.h"

namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

// gtest builds a new fixture for each test, so each has its own temporary directory and no
// settings file is carried from one test to the next.
class IniFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return (Dir.path() + "/varnel.ini").toStdString(); }
  // The text is written before the reader is constructed on the same path, so the object returned
  // has already parsed it and needs no further load call.
  TIniFile Load(const std::string& Text) {
    WriteAll(Path(), Text);
    return TIniFile(Path());
  }
  QTemporaryDir Dir;
};

struct TReadCase {
  const char* Name;
  std::string Text;
  const char* Key;            // in section "Varnel"
  const char* Value;          // what it reads as; nullptr: not read at all
  std::vector<int> Problems;  // the lines reported, in order
  const char* Says;           // part of the first problem's text
};

void PrintTo(const TReadCase& C, std::ostream* Os) { *Os << C.Name; }

class IniLines : public IniFileTest, public ::testing::WithParamInterface<TReadCase> {};

// With "Output=" in front this makes a line of 307 characters. The case keeps only the c_str()
// pointer, so the string has to live at namespace scope for as long as the tests run.
const std::string kLong(300, '7');

}  // namespace

TEST_P(IniLines, ReadAsWrittenOrReportedByNumber) {
  const TReadCase& C = GetParam();
  const TIniFile Ini = Load(C.Text);
  // The default "(missing)" makes an unread key show up as itself instead of as an empty value.
  if (C.Value) {
    EXPECT_EQ(Ini.ReadString("Varnel", C.Key, "(missing)"), C.Value);
  } else {
    EXPECT_FALSE(Ini.ValueExists("Varnel", C.Key));
  }
  std::vector<int> Lines;
  for (const TIniFile::TProblem& P : Ini.Problems()) Lines.push_back(P.Line);
  // The whole list is compared, so a line reported needlessly fails as surely as one left out.
  EXPECT_EQ(Lines, C.Problems);
  if (!C.Problems.empty()) {
    EXPECT_NE(Ini.Problems()[0].Text.find(C.Says), std::string::npos) << Ini.Problems()[0].Text;
    const std::string Line = Ini.ProblemLines()[0];
    EXPECT_EQ(
        Line.rfind("Settings file " + Path() + ", line " + std::to_string(C.Problems[0]) + ": ", 0),
        0u)
        << Line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, IniLines,
    ::testing::Values(
        TReadCase{"Plain", "[Varnel]\nOutput=2\n", "Output", "2", {}, ""},
        TReadCase{
            "BlanksAroundNameAndValue", "[ Varnel ]\n  Output  =  2  \n", "Output", "2", {}, ""},
        // An indented line is a key of its own, not the continuation of the value above.
        TReadCase{"IndentedKey", "[Varnel]\nZx=2.2mH\n  Output=4.7\n", "Output", "4.7", {}, ""},
        TReadCase{"LongLineReadWhole",
                  "[Varnel]\nOutput=" + kLong + "\nInput=1\n",
                  "Output",
                  kLong.c_str(),
                  {},
                  ""},
        TReadCase{"CommentsAndBlankLines",
                  "; one\n# two\n\n[Varnel]\n\n; three\nOutput=1\n",
                  "Output",
                  "1",
                  {},
                  ""},
        TReadCase{"WindowsLineEnds", "[Varnel]\r\nOutput=1\r\n", "Output", "1", {}, ""},
        TReadCase{"ByteOrderMark", "\xEF\xBB\xBF[Varnel]\nOutput=1\n", "Output", "1", {}, ""},
        TReadCase{"EqualsSignInTheValue", "[Varnel]\nOutput=a=b\n", "Output", "a=b", {}, ""},
        TReadCase{"LineWithoutEquals",
                  "[Varnel]\nOutput 3\nInput=1\n",
                  "Output",
                  nullptr,
                  {2},
                  "neither a [section], a key=value pair nor a comment"},
        TReadCase{"ValueWithoutKey", "[Varnel]\n=3\n", "Output", nullptr, {2}, "has no key"},
        TReadCase{"KeyBeforeAnySection",
                  "Output=3\n[Varnel]\nInput=1\n",
                  "Output",
                  nullptr,
                  {1},
                  "before the first [section]"},
        TReadCase{"BrokenHeaderHidesItsKeys",
                  "[Other]\n[Varnel\nOutput=3\n",
                  "Output",
                  nullptr,
                  {2},
                  "is not a [section] header"},
        TReadCase{
            "EmptyHeader", "[]\nOutput=3\n", "Output", nullptr, {1}, "is not a [section] header"},
        TReadCase{"HeaderWithTrailingText",
                  "[Varnel] x\nOutput=3\n",
                  "Output",
                  nullptr,
                  {1},
                  "is not a [section] header"},
        TReadCase{"LaterLineWins",
                  "[Varnel]\nOutput=1\n[varnel]\nOUTPUT=2\n",
                  "Output",
                  "2",
                  {2},
                  "'Output' is set again on line 4"}),
    testsupport::CaseName());

TEST_F(IniFileTest, AWriteKeepsCommentsBlankLinesUnknownAndBrokenLines) {
  TIniFile Ini = Load(
      "; settings\n"
      "\n"
      "[Empty]\n"
      "\n"
      "[Varnel]\n"
      "Output = 1   \n"
      "not a key\n"
      "Own key=abc\n"
      "\n"
      "; the card\n"
      "[Simulator]\n"
      "Zx=2.2mH\n");
  // An existing key changes within its line: the blanks around the equals sign stay and those
  // after the old value go, so "Output = 1   " becomes "Output = 3".
  Ini.WriteInteger("Varnel", "Output", 3);
  // A new key goes below the last filled line of its section, here "Own key=abc", so the blank
  // line still parts the section from the comment of the next one.
  Ini.WriteInteger("Varnel", "Input", 2);
  Ini.WriteString("Simulator", "R", "4.7");
  Ini.WriteString("New", "Key", "v");
  ASSERT_TRUE(Ini.UpdateFile());
  EXPECT_EQ(ReadAll(Path()),
            "; settings\n"
            "\n"
            "[Empty]\n"
            "\n"
            "[Varnel]\n"
            "Output = 3\n"
            "not a key\n"
            "Own key=abc\n"
            "Input=2\n"
            "\n"
            "; the card\n"
            "[Simulator]\n"
            "Zx=2.2mH\n"
            "R=4.7\n"
            "\n"
            "[New]\n"
            "Key=v\n");
}

TEST_F(IniFileTest, AWriteKeepsWindowsLineEndsAndChangesTheLineThatIsRead) {
  TIniFile Ini = Load("[Varnel]\r\nOutput=1\r\nOutput=2\r\n");
  // Of two equal keys the last is the one read, so the write has to change that one; a 5 on the
  // first line would be hidden by the 2 below it.
  Ini.WriteInteger("Varnel", "Output", 5);
  ASSERT_TRUE(Ini.UpdateFile());
  EXPECT_EQ(ReadAll(Path()), "[Varnel]\r\nOutput=1\r\nOutput=5\r\n");
}

TEST_F(IniFileTest, AFileThatCannotBeReadIsReportedAndNeverReplaced) {
  // A directory in the file's place cannot be read as a file, whatever rights the user running the
  // test has.
  ASSERT_TRUE(QDir(Dir.path()).mkdir("varnel.ini"));
  TIniFile Ini(Path());
  ASSERT_EQ(Ini.Problems().size(), 1u);
  EXPECT_EQ(Ini.Problems()[0].Line, 0);
  EXPECT_NE(Ini.ProblemLines()[0].find("cannot be read"), std::string::npos);
  Ini.WriteInteger("Varnel", "Output", 1);
  // The content was never read, so a write could not keep it and has to be refused.
  EXPECT_FALSE(Ini.UpdateFile());
  EXPECT_TRUE(QFileInfo(QString::fromStdString(Path())).isDir());
}

TEST_F(IniFileTest, AFileWithoutEndIsReadNoFurtherThanItsLimit) {
  // The device delivers zero bytes without end, so the constructor returns only because the reader
  // stops at its limit.
  TIniFile Ini("/dev/zero");
  ASSERT_EQ(Ini.Problems().size(), 1u);
  EXPECT_EQ(Ini.Problems()[0].Text, "cannot be read: larger than 1 MB, not a settings file");
  // What was read up to the limit is dropped, not kept as a partial text.
  EXPECT_EQ(Ini.Text(), "");
}

TEST_F(IniFileTest, AMissingFileIsNoProblem) {
  // Nothing has created the file in the fresh directory; unlike an unreadable one it counts as
  // empty settings.
  const TIniFile Ini(Path());
  EXPECT_TRUE(Ini.Problems().empty());
  EXPECT_EQ(Ini.Text(), "");
}
