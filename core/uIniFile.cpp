/*
 * Reads a settings file into a list of lines, answers lookups from it and writes it back with
 * untouched lines kept as they were. The constructor parses each line, then MarkUnread decides
 * which entries count, and lookups see only those. The Write methods change the list in memory;
 * nothing reaches the disk until UpdateFile. A file that exists but could not be read blocks that
 * write, so its content is not replaced by a nearly empty one.
 */
#include "core/uIniFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>

#include "engine/uNumText.h"

#include "engine/text_file.h"

namespace {

// A settings file is a few kilobytes; a device or a file of another kind is not read whole.
constexpr std::size_t kMaxFileBytes = 1u << 20;

// Only A to Z are folded, whatever the locale; other bytes must match exactly.
bool SameName(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    auto Lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (Lower(static_cast<unsigned char>(A[i])) != Lower(static_cast<unsigned char>(B[i])))
      return false;
  }
  return true;
}

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

// Must fold just as SameName does: MarkUnread finds repeated keys with this one and Find looks
// them up with the other.
std::string Lower(const std::string& Text) {
  std::string Out = Text;
  for (char& c : Out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return Out;
}

std::string ReadError(int Error) { return std::string("cannot be read: ") + std::strerror(Error); }

}  // namespace

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {
  std::string Content;
  int Error = 0;
  const textfile::Result Result = textfile::Read(FFileName, kMaxFileBytes, Content, Error);
  // No file yet is the first start; anything else would be lost by a later write.
  if (Result == textfile::Result::Missing) return;
  if (Result == textfile::Result::TooLarge) {
    // Besides the message, this flag makes UpdateFile refuse, so the file on disk stays as it is.
    FReadFailed = true;
    FProblems.push_back({0, "cannot be read: larger than " + std::to_string(kMaxFileBytes >> 20) +
                                " MB, not a settings file"});
    return;
  }
  if (Result == textfile::Result::Failed) {
    FReadFailed = true;
    FProblems.push_back({0, ReadError(Error)});
    return;
  }
  Parse(Content);
}

void TIniFile::Parse(const std::string& Content) {
  std::size_t From = 0;
  if (Content.compare(0, 3, kByteOrderMark) == 0) {
    FByteOrderMark = true;
    From = 3;
  }
  int Number = 0;
  while (From < Content.size()) {
    std::size_t To = Content.find('\n', From);
    // The last line may lack its line end. A file that ends with one gets no extra empty line,
    // since the loop stops at the end of the content.
    if (To == std::string::npos) To = Content.size();
    std::string Raw = Content.substr(From, To - From);
    if (!Raw.empty() && Raw.back() == '\r') {
      Raw.pop_back();
      // The first line alone decides the line end for the whole file; a file with mixed ends is
      // written back with that one throughout.
      if (Number == 0) FLineEnd = "\r\n";
    }
    ParseLine(Raw, ++Number);
    From = To + 1;
  }
  MarkUnread();
  // MarkUnread adds its problems after those of the syntax pass, so the list has to be put back in
  // line order.
  std::sort(FProblems.begin(), FProblems.end(),
            [](const TProblem& A, const TProblem& B) { return A.Line < B.Line; });
}

void TIniFile::ParseLine(const std::string& Raw, int Number) {
  TLine L;
  L.Raw = Raw;
  const std::string T = TrimBlanks(Raw);
  if (T.empty() || T[0] == ';' || T[0] == '#') {
    FLines.push_back(L);
    return;
  }
  if (T[0] == '[') {
    L.Kind = TKind::Section;
    const bool Closed = T.back() == ']' && T.size() > 1;
    L.Name = Closed ? TrimBlanks(T.substr(1, T.size() - 2)) : std::string();
    // Brackets inside the name make the header invalid: "[a]b]" would give the name "a]b". The
    // line is still stored as a section, so the keys below it do not fall to the section before.
    L.Valid = Closed && !L.Name.empty() && L.Name.find_first_of("[]") == std::string::npos;
    if (!L.Valid)
      FProblems.push_back({Number, "'" + T +
                                       "' is not a [section] header; it and the keys after it, "
                                       "up to the next section, are not read"});
    FLines.push_back(L);
    return;
  }
  // The first '=' splits the line, so a value may hold more of them: "a=b=c" is key "a" with value
  // "b=c".
  const std::size_t Eq = Raw.find('=');
  if (Eq == std::string::npos) {
    FProblems.push_back(
        {Number,
         "'" + T + "' is neither a [section], a key=value pair nor a comment; it is not read"});
    FLines.push_back(L);
    return;
  }
  L.Name = TrimBlanks(Raw.substr(0, Eq));
  if (L.Name.empty()) {
    FProblems.push_back({Number, "'" + T + "' has no key before its '='; it is not read"});
    FLines.push_back(L);
    return;
  }
  L.Kind = TKind::Entry;
  std::size_t Start = Eq + 1;
  while (Start < Raw.size() && static_cast<unsigned char>(Raw[Start]) <= ' ') ++Start;
  // Where the value begins in the raw line, so that a changed value keeps the spacing before it.
  // In "Key =  5" that is 7, and writing 8 gives "Key =  8". What follows the value on the line, a
  // ';' included, belongs to the value.
  L.ValueStart = Start;
  L.Value = TrimBlanks(Raw.substr(Start));
  L.Number = Number;
  FLines.push_back(L);
}

void TIniFile::MarkUnread() {
  // The last line that sets a key of a section is the one that counts, as when the file was
  // read before; the earlier ones and the keys outside a usable section are not read.
  std::map<std::pair<std::string, std::string>, std::size_t> Last;
  // Pointing into FLines is sound here because the loop adds no lines.
  const TLine* Section = nullptr;
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    TLine& L = FLines[i];
    if (L.Kind == TKind::Section) Section = &L;
    if (L.Kind != TKind::Entry) continue;
    if (!Section) {
      L.Read = false;
      FProblems.push_back({L.Number, "'" + TrimBlanks(L.Raw) +
                                         "' stands before the first [section]; it is not read"});
      continue;
    }
    if (!Section->Valid) {
      // No problem is added, since the message for the bad header already covers the keys below
      // it.
      L.Read = false;
      continue;
    }
    // The section is known by its name, so a key repeated under a second header of the same name
    // counts as set again.
    const auto Id = std::make_pair(Lower(Section->Name), Lower(L.Name));
    const auto It = Last.find(Id);
    if (It != Last.end()) {
      TLine& Earlier = FLines[It->second];
      Earlier.Read = false;
      FProblems.push_back({Earlier.Number, "'" + Earlier.Name + "' is set again on line " +
                                               std::to_string(L.Number) +
                                               "; this line is not read"});
    }
    Last[Id] = i;
  }
}

std::string PrintableText(const std::string& Text) {
  std::string Out;
  for (const char c : Text) {
    // As a signed char, a byte from 0x80 up would be negative and be taken for a control
    // character. Such bytes pass unchanged, while a tab becomes \x09.
    const unsigned char Byte = static_cast<unsigned char>(c);
    if (Byte >= 0x20 && Byte != 0x7F) {
      Out += c;
      continue;
    }
    char Escape[8];
    std::snprintf(Escape, sizeof Escape, "\\x%02X", Byte);
    Out += Escape;
  }
  return Out;
}

std::vector<std::string> TIniFile::ProblemLines() const {
  std::vector<std::string> Out;
  for (const TProblem& P : FProblems)
    Out.push_back(PrintableText("Settings file " + FFileName +
                                (P.Line > 0 ? ", line " + std::to_string(P.Line) : std::string()) +
                                ": " + P.Text));
  return Out;
}

// Gives an index into FLines, which holds only until a line is inserted, or -1. Entries that
// MarkUnread has ruled out are passed over, so the last setting in the file wins.
int TIniFile::Find(const std::string& Section, const std::string& Key) const {
  const TLine* Current = nullptr;
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    const TLine& L = FLines[i];
    if (L.Kind == TKind::Section) Current = &L;
    if (L.Kind == TKind::Entry && L.Read && Current && SameName(Current->Name, Section) &&
        SameName(L.Name, Key))
      return static_cast<int>(i);
  }
  return -1;
}

// Headers of the same name are read as one section, with the entries in file order.
std::vector<TIniFile::TValue> TIniFile::Values(const std::string& Section) const {
  std::vector<TValue> Out;
  const TLine* Current = nullptr;
  for (const TLine& L : FLines) {
    if (L.Kind == TKind::Section) Current = &L;
    if (L.Kind == TKind::Entry && L.Read && Current && SameName(Current->Name, Section))
      Out.push_back({L.Name, L.Value, L.Number});
  }
  return Out;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSection(
    const std::string& Section) const {
  std::vector<std::pair<std::string, std::string>> Out;
  for (const TValue& V : Values(Section)) Out.emplace_back(V.Key, V.Value);
  return Out;
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Key) const {
  return Find(Section, Key) >= 0;
}

int TIniFile::LineOf(const std::string& Section, const std::string& Key) const {
  const int i = Find(Section, Key);
  return i < 0 ? 0 : FLines[static_cast<std::size_t>(i)].Number;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
  const int i = Find(Section, Key);
  return i < 0 ? Default : FLines[static_cast<std::size_t>(i)].Value;
}

int TIniFile::ReadInteger(const std::string& Section, const std::string& Key, int Default) const {
  int V = 0;
  // A missing key and a text that is not an integer both give the default.
  return ValueExists(Section, Key) && TextToInt(ReadString(Section, Key, ""), V) ? V : Default;
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Key, bool Default) const {
  // Any integer but 0 is true; a word such as "yes" is not an integer and gives the default.
  return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const std::string& Section, const std::string& Key,
                           double Default) const {
  double V = 0;
  return ValueExists(Section, Key) && TextToFloat(ReadString(Section, Key, ""), V) ? V : Default;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key,
                           const std::string& Value) {
  const int Found = Find(Section, Key);
  if (Found >= 0) {
    TLine& L = FLines[static_cast<std::size_t>(Found)];
    L.Value = Value;
    // Marks the line to be rebuilt by Text(); without it the old raw text would be written.
    L.Changed = true;
    return;
  }
  TLine New;
  New.Kind = TKind::Entry;
  New.Name = Key;
  // The raw text ends at the '=', so Text() builds "Key=Value" by the same rule as for a changed
  // line.
  New.Raw = Key + "=";
  New.ValueStart = New.Raw.size();
  New.Value = Value;
  New.Changed = true;
  // After the last key of the section's last header, so that a comment above the next section
  // stays with that section.
  std::size_t Insert = FLines.size() + 1;
  const TLine* Current = nullptr;
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    const TLine& L = FLines[i];
    if (L.Kind == TKind::Section) {
      Current = &L;
      // A later header of the same name overrides the earlier place. Comments and blank lines do
      // not move it, so the new key goes right below the last key.
      if (L.Valid && SameName(L.Name, Section)) Insert = i + 1;
    } else if (L.Kind == TKind::Entry && Current && Current->Valid &&
               SameName(Current->Name, Section)) {
      Insert = i + 1;
    }
  }
  // The start value is one past size(), because size() itself is a valid place: the end of the
  // file.
  if (Insert <= FLines.size()) {
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(Insert), New);
    return;
  }
  // A blank line sets the new section apart, unless the file is empty or already ends with one.
  if (!FLines.empty() && !TrimBlanks(FLines.back().Raw).empty()) FLines.push_back(TLine());
  TLine Header;
  Header.Kind = TKind::Section;
  Header.Name = Section;
  Header.Raw = "[" + Section + "]";
  FLines.push_back(Header);
  FLines.push_back(New);
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, int Value) {
  // The longest int, -2147483648, takes 11 characters. The result is not terminated, so the string
  // is built from the end pointer.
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
  std::string Out = FByteOrderMark ? kByteOrderMark : "";
  for (const TLine& L : FLines) {
    Out += L.Changed ? L.Raw.substr(0, L.ValueStart) + L.Value : L.Raw;
    // Each line gets a line end, so a file whose last line had none gains one.
    Out += FLineEnd;
  }
  return Out;
}

bool TIniFile::UpdateFile() const {
  if (FReadFailed) return false;
  // The new content goes to a file beside the old one, which is replaced only once the new one is
  // complete; a failure on the way leaves the old settings in place.
  const std::string Temporary = FFileName + ".tmp";
  // Binary mode, because Text() already holds the line ends to be written.
  std::FILE* F = std::fopen(Temporary.c_str(), "wb");
  if (!F) return false;
  const std::string Content = Text();
  bool Ok = std::fwrite(Content.data(), 1, Content.size(), F) == Content.size();
  // The close comes first in the expression so that it happens even after a short write. Its
  // result counts, since buffered data may fail to reach the disk only then.
  Ok = std::fclose(F) == 0 && Ok;
  if (Ok) Ok = std::rename(Temporary.c_str(), FFileName.c_str()) == 0;
  if (!Ok) std::remove(Temporary.c_str());
  return Ok;
}
