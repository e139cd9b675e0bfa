// A small INI settings file in the manner of the classic TIniFile: sections of key=value lines,
// read once (through inih) and written back whole by UpdateFile, so that sections and keys of
// other parts of the program (the simulated card keeps its own section here) survive a write.
// Section and key names match without regard to ASCII case. Numbers are read and written in
// the "C" notation ("." as the decimal separator) whatever the user's locale.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/uNumText.h"

class TIniFile {
 public:
  // Reads FileName if it exists; a missing or unreadable file reads as empty.
  explicit TIniFile(std::string FileName);

  const std::string& FileName() const { return FFileName; }

  // Every key of a section with its value, in the file's order (a later duplicate wins).
  std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& Section) const;

  bool ValueExists(const std::string& Section, const std::string& Key) const;
  std::string ReadString(const std::string& Section, const std::string& Key,
                         const std::string& Default) const;
  // Decimal, or hexadecimal after "0x"/"0X"; a missing or malformed value gives Default.
  int ReadInteger(const std::string& Section, const std::string& Key, int Default) const;
  // True for any non-zero integer.
  bool ReadBool(const std::string& Section, const std::string& Key, bool Default) const;
  double ReadFloat(const std::string& Section, const std::string& Key, double Default) const;

  void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);
  void WriteInteger(const std::string& Section, const std::string& Key, int Value);
  void WriteBool(const std::string& Section, const std::string& Key, bool Value);
  void WriteFloat(const std::string& Section, const std::string& Key, double Value);

  // Writes every section back to the file (through a temporary file and a rename).
  bool UpdateFile() const;

  // The whole file as UpdateFile writes it.
  std::string Text() const;

 private:
  struct TEntry {
    std::string Key;
    std::string Value;
  };
  struct TSection {
    std::string Name;
    std::vector<TEntry> Entries;
  };
  static int Handler(void* User, const char* Section, const char* Name, const char* Value);
  const TEntry* Find(const std::string& Section, const std::string& Key) const;

  std::string FFileName;
  std::vector<TSection> FSections;
};

// The settings file and the R entry print numbers with FloatToText (engine/uNumText.h).
// The whole text (outer blanks ignored) must be a finite real in "C" notation.
bool TextToFloat(const std::string& Text, double& Value);
// The whole text must be a 32-bit integer, decimal or "0x"/"0X" hexadecimal, optionally signed.
bool TextToInt(const std::string& Text, int& Value);
