/*
 * Holds the settings in memory as a vector of sections, each a vector of key and value texts, both
 * in file order. The constructor has inih call Handler for each pair, and Handler stores it with
 * WriteString, the same path later writes take. Typed readers look an entry up with Find and parse
 * its text on each call; typed writers turn their value into text and end in WriteString. Writes
 * change memory alone until UpdateFile puts the result of Text on disk.
 */
#include "app/uIniFile.h"

#include <ini.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace {

// Folds A to Z by hand, so the result does not depend on the locale. Bytes from 0x80 up must match
// exactly.
bool SameName(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    auto Lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (Lower(static_cast<unsigned char>(A[i])) != Lower(static_cast<unsigned char>(B[i])))
      return false;
  }
  return true;
}

// Tabs, line ends and other control characters count as blanks too. The cast to unsigned char
// matters where char is signed: bytes from 0x80 up would otherwise be negative and be cut off. A
// text of blanks alone becomes empty.
std::string Trim(const std::string& Text) {
  std::size_t First = 0, Last = Text.size();
  while (First < Last && static_cast<unsigned char>(Text[First]) <= ' ') ++First;
  while (Last > First && static_cast<unsigned char>(Text[Last - 1]) <= ' ') --Last;
  return Text.substr(First, Last - First);
}

}  // namespace

// Value is written on success alone, so a caller's earlier value survives a refused text.
bool TextToFloat(const std::string& Text, double& Value) {
  std::string T = Trim(Text);
  const char* First = T.data();
  const char* Last = First + T.size();
  // from_chars takes no plus sign; a leading '+' followed by a number is fine for us.
  if (First != Last && *First == '+' && First + 1 != Last && First[1] != '-') ++First;
  if (First == Last) return false;
  double V = 0;
  auto Result = std::from_chars(First, Last, V, std::chars_format::general);
  // Requiring ptr to reach Last refuses trailing text, as in "1.5 V". from_chars also accepts
  // "inf" and "nan", which isfinite turns away.
  if (Result.ec != std::errc() || Result.ptr != Last || !std::isfinite(V)) return false;
  Value = V;
  return true;
}

// The sign is taken off before the prefix is looked for, because from_chars knows no "0x"; "-0x10"
// thus gives -16. Value stays untouched on failure.
bool TextToInt(const std::string& Text, int& Value) {
  std::string T = Trim(Text);
  const char* First = T.data();
  const char* Last = First + T.size();
  bool Negative = false;
  if (First != Last && (*First == '+' || *First == '-')) {
    Negative = *First == '-';
    ++First;
  }
  int Base = 10;
  // At least one character must follow the prefix. A bare "0x" stays decimal and fails below,
  // where parsing stops at the x.
  if (Last - First > 2 && First[0] == '0' && (First[1] == 'x' || First[1] == 'X')) {
    Base = 16;
    First += 2;
  }
  // Refuses a second sign, as in "+-5" or "0x-5", and a text with nothing after its sign.
  if (First == Last || *First == '+' || *First == '-') return false;
  unsigned long long Magnitude = 0;
  auto Result = std::from_chars(First, Last, Magnitude, Base);
  if (Result.ec != std::errc() || Result.ptr != Last) return false;
  // The negative side reaches one further: "-2147483648" passes and "2147483648" does not.
  // "0xFFFFFFFF" is refused as well instead of wrapping to -1.
  const unsigned long long Limit =
      Negative ? 1ULL + std::numeric_limits<int>::max() : std::numeric_limits<int>::max();
  if (Magnitude > Limit) return false;
  // Negated in 64 bits, because the magnitude 2147483648 does not fit an int before it has its
  // sign.
  long long Signed = Negative ? -static_cast<long long>(Magnitude)
                              : static_cast<long long>(Magnitude);
  Value = static_cast<int>(Signed);
  return true;
}

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {
  // A missing file (-1) or lines inih cannot read leave what was read so far.
  ini_parse(FFileName.c_str(), &TIniFile::Handler, this);
}

// Storing through WriteString is what lets a later duplicate replace an earlier value. inih takes
// a nonzero result as success.
int TIniFile::Handler(void* User, const char* Section, const char* Name, const char* Value) {
  auto* Self = static_cast<TIniFile*>(User);
  Self->WriteString(Section, Name, Value);
  return 1;
}

// The pointer leads into the vectors' own storage, so it holds only until a WriteString adds an
// entry or a section.
const TIniFile::TEntry* TIniFile::Find(const std::string& Section, const std::string& Key) const {
  for (const TSection& S : FSections) {
    if (!SameName(S.Name, Section)) continue;
    for (const TEntry& E : S.Entries)
      if (SameName(E.Key, Key)) return &E;
  }
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSection(
    const std::string& Section) const {
  std::vector<std::pair<std::string, std::string>> Out;
  for (const TSection& S : FSections)
    if (SameName(S.Name, Section))
      for (const TEntry& E : S.Entries) Out.emplace_back(E.Key, E.Value);
  return Out;
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Key) const {
  return Find(Section, Key) != nullptr;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
  const TEntry* E = Find(Section, Key);
  return E ? E->Value : Default;
}

int TIniFile::ReadInteger(const std::string& Section, const std::string& Key, int Default) const {
  const TEntry* E = Find(Section, Key);
  int V = 0;
  return E && TextToInt(E->Value, V) ? V : Default;
}

// A word such as "yes" is no integer and therefore gives Default, while "-1" and "0x1" read as
// true.
bool TIniFile::ReadBool(const std::string& Section, const std::string& Key, bool Default) const {
  return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const std::string& Section, const std::string& Key,
                           double Default) const {
  const TEntry* E = Find(Section, Key);
  double V = 0;
  return E && TextToFloat(E->Value, V) ? V : Default;
}

// A replaced value keeps its place and the key's first spelling; a new key goes to the end of its
// section and a new section to the end of the file.
void TIniFile::WriteString(const std::string& Section, const std::string& Key,
                           const std::string& Value) {
  TSection* Target = nullptr;
  for (TSection& S : FSections)
    if (SameName(S.Name, Section)) {
      Target = &S;
      break;
    }
  if (!Target) {
    FSections.push_back({Section, {}});
    // Taken after push_back, which may move the sections to new storage.
    Target = &FSections.back();
  }
  for (TEntry& E : Target->Entries)
    if (SameName(E.Key, Key)) {
      E.Value = Value;
      return;
    }
  Target->Entries.push_back({Key, Value});
}

// The longest int, "-2147483648", has 11 characters, so the buffer suffices. to_chars adds no
// terminating zero, hence the string is built from the two ends.
void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, int Value) {
  char Buffer[16];
  auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  WriteString(Section, Key, std::string(Buffer, Result.ptr));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Key, bool Value) {
  WriteString(Section, Key, Value ? "1" : "0");
}

void TIniFile::WriteFloat(const std::string& Section, const std::string& Key, double Value) {
  WriteString(Section, Key, FloatToText(Value));
}

std::string TIniFile::Text() const {
  std::string Out;
  for (const TSection& S : FSections) {
    // Keys read before any section header stay at the top, without a header.
    if (!S.Name.empty() || &S != &FSections.front()) {
      // A blank line parts a section from what stands before it: x=1 in A and y=2 in B give "[A]",
      // "x=1", "", "[B]", "y=2".
      if (!Out.empty()) Out += '\n';
      Out += '[' + S.Name + "]\n";
    }
    for (const TEntry& E : S.Entries) Out += E.Key + '=' + E.Value + '\n';
  }
  return Out;
}

// The old file is left alone until the new content has been written and closed, so a full disk
// costs the update but not the settings.
bool TIniFile::UpdateFile() const {
  const std::string Temporary = FFileName + ".tmp";
  std::FILE* F = std::fopen(Temporary.c_str(), "wb");
  if (!F) return false;
  const std::string Content = Text();
  bool Ok = std::fwrite(Content.data(), 1, Content.size(), F) == Content.size();
  // Buffered data may reach the disk only in fclose, so its result counts too. It stands first in
  // the expression so that the file is closed even after a short write.
  Ok = std::fclose(F) == 0 && Ok;
  if (Ok) Ok = std::rename(Temporary.c_str(), FFileName.c_str()) == 0;
  if (!Ok) std::remove(Temporary.c_str());
  return Ok;
}
