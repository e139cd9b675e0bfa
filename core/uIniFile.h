// A small INI settings file in the manner of the classic TIniFile: sections of key=value lines.
// The file is kept as its lines, so that a write changes only the values it sets and keeps the
// user's comments, blank lines, unknown keys and sections without keys; UpdateFile writes the
// whole file back. Section and key names match without regard to ASCII case.
//
// Every line is read whole (there is no length limit and no continuation line; leading blanks
// are ignored). A line that is neither blank, a comment (';' or '#'), a [section] header nor a
// key=value pair, a key before the first section, and a key that a later line sets again are
// kept as they are and reported as problems with their line numbers: nothing is read from them.
// Numbers are read and written in the "C" notation ("." as the decimal separator) whatever the
// user's locale.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Text from a file as a line of the log may show it: control bytes (a terminal's escapes, a
// carriage return) as \xNN, everything else as it is.
std::string PrintableText(const std::string& Text);

class TIniFile {
 public:
  struct TProblem {
    int Line = 0;  // 1-based; 0 for the file as a whole
    std::string Text;
  };
  struct TValue {
    std::string Key;
    std::string Value;
    int Line = 0;
  };

  // Reads FileName if it exists; a missing file reads as empty. A file that exists but cannot be
  // read is a problem of line 0, and UpdateFile then refuses to replace it.
  explicit TIniFile(std::string FileName);

  const std::string& FileName() const { return FFileName; }
  const std::vector<TProblem>& Problems() const { return FProblems; }
  // Each problem as one line of text naming the file and the line.
  std::vector<std::string> ProblemLines() const;

  // The keys of a section that are read, with their values and lines, in the file's order.
  std::vector<TValue> Values(const std::string& Section) const;
  std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& Section) const;

  bool ValueExists(const std::string& Section, const std::string& Key) const;
  // The line that sets the key, or 0.
  int LineOf(const std::string& Section, const std::string& Key) const;
  std::string ReadString(const std::string& Section, const std::string& Key,
                         const std::string& Default) const;
  // Decimal, or hexadecimal after "0x"/"0X"; a missing or malformed value gives Default.
  int ReadInteger(const std::string& Section, const std::string& Key, int Default) const;
  // True for any non-zero integer.
  bool ReadBool(const std::string& Section, const std::string& Key, bool Default) const;
  double ReadFloat(const std::string& Section, const std::string& Key, double Default) const;

  // Changes the key's value in place, or adds the key at the end of its section (and the section
  // at the end of the file).
  void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);
  void WriteInteger(const std::string& Section, const std::string& Key, int Value);
  void WriteBool(const std::string& Section, const std::string& Key, bool Value);
  void WriteFloat(const std::string& Section, const std::string& Key, double Value);

  // Writes the file back (through a temporary file and a rename). False when it cannot, or when
  // the file could not be read: replacing it would lose what it holds.
  bool UpdateFile() const;

  // The whole file as UpdateFile writes it.
  std::string Text() const;

 private:
  enum class TKind { Other, Section, Entry };
  struct TLine {
    TKind Kind = TKind::Other;
    std::string Raw;   // as read, without its line end
    std::string Name;  // Section: its name; Entry: the key
    // Entry: the value and where it begins in Raw; a changed value replaces the rest of Raw.
    std::string Value;
    std::size_t ValueStart = 0;
    int Number = 0;        // Entry: its line in the file as read; 0 for a line added since
    bool Valid = true;     // Section: a usable header
    bool Read = true;      // Entry: false outside a usable section or when set again later
    bool Changed = false;  // Entry
  };

  void Parse(const std::string& Content);
  void ParseLine(const std::string& Raw, int Number);
  void MarkUnread();
  // The index of the line that sets the key, or -1.
  int Find(const std::string& Section, const std::string& Key) const;

  std::string FFileName;
  std::vector<TLine> FLines;
  std::vector<TProblem> FProblems;
  std::string FLineEnd = "\n";
  bool FByteOrderMark = false;
  bool FReadFailed = false;
};
