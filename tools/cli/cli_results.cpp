#include "tools/cli/cli_results.h"

#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>

void TCollectingDisplay::AddMessage(const std::string& Text, bool IsInfo) {
  if (OnMessage) OnMessage(Text, IsInfo);
}

void TCollectingDisplay::ShowRunning(bool Running) {
  if (OnRunning) OnRunning(Running);
}

void TCollectingDisplay::ShowRunMode(int Index) {
  if (OnRunMode) OnRunMode(Index);
}

void TCollectingDisplay::ClearSeries(int Series) {
  if (Series >= 1 && Series <= 3) FSeries[Series - 1].clear();
  if (OnActivity) OnActivity();
}

void TCollectingDisplay::AddPoint(int Series, double X, double Y) {
  if (Series >= 1 && Series <= 3) FSeries[Series - 1].push_back({X, Y});
  if (OnActivity) OnActivity();
}

TWindowResult TCollectingDisplay::Result() const {
  TWindowResult R;
  R.Label = FLabel;
  // Re and Im of a frequency are plotted together; a value too large for the chart is left
  // out on its own, and then the frequency is not printed.
  for (const TPoint& P : FSeries[0])
    for (const TPoint& Q : FSeries[1])
      if (Q.X == P.X) {
        R.Points.push_back({P.X, P.Y, Q.Y});
        break;
      }
  // The fitted reactance at the first frequency gives back the fitted value: wL or -1/(wC).
  if (!FSeries[2].empty() && FSeries[2][0].X > 0 && FSeries[2][0].Y != 0) {
    const double W = 2 * M_PI * FSeries[2][0].X;
    const double X = FSeries[2][0].Y;
    if (FLabel.rfind("Lx= ", 0) == 0) {
      R.FitKind = 'L';
      R.FitValue = X / W;
    } else if (FLabel.rfind("Cx= ", 0) == 0) {
      R.FitKind = 'C';
      R.FitValue = -1 / (W * X);
    }
  }
  return R;
}

std::string Latin1ToUtf8(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (unsigned char c : Text) {
    if (c < 0x80) {
      Out += static_cast<char>(c);
    } else {
      Out += static_cast<char>(0xC0 | (c >> 6));
      Out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return Out;
}

std::string NumberText(double Value) {
  std::ostringstream S;
  S.imbue(std::locale::classic());
  S.precision(9);
  S << Value;
  return S.str();
}

namespace {

std::string JsonString(const std::string& Latin1) {
  std::string Out = "\"";
  for (char c : Latin1ToUtf8(Latin1)) {
    if (c == '"' || c == '\\') {
      Out += '\\';
      Out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char Code[8];
      std::snprintf(Code, sizeof Code, "\\u%04x", static_cast<unsigned char>(c));
      Out += Code;
    } else {
      Out += c;
    }
  }
  return Out + "\"";
}

std::string CsvField(const std::string& Latin1) {
  std::string Out = "\"";
  for (char c : Latin1ToUtf8(Latin1)) Out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return Out + "\"";
}

const char* FitName(char Kind) { return Kind == 'L' ? "L" : Kind == 'C' ? "C" : ""; }
const char* FitUnit(char Kind) { return Kind == 'L' ? "H" : Kind == 'C' ? "F" : ""; }

void WriteText(std::ostream& Out, const TWindowResult& W) {
  Out << "Window " << W.Index << " (" << W.Blocks << " blocks): " << Latin1ToUtf8(W.Label);
  if (W.FitKind) Out << "  " << FitName(W.FitKind) << " = " << NumberText(W.FitValue) << ' '
                     << FitUnit(W.FitKind);
  Out << "\n";
  char Line[96];
  std::snprintf(Line, sizeof Line, "  %14s %16s %16s\n", "f/Hz", "Re(Zx)/Ohm", "Im(Zx)/Ohm");
  Out << Line;
  for (const TWindowPoint& P : W.Points) {
    std::snprintf(Line, sizeof Line, "  %14s %16s %16s\n", NumberText(P.Frequency).c_str(),
                  NumberText(P.Re).c_str(), NumberText(P.Im).c_str());
    Out << Line;
  }
}

void WriteCsv(std::ostream& Out, const TWindowResult& W) {
  if (W.Index == 1) Out << "window,frequency_hz,re_ohm,im_ohm,fit,fit_value,label\n";
  const std::string Fit = std::string(FitName(W.FitKind)) + "," +
                          (W.FitKind ? NumberText(W.FitValue) : std::string()) + "," +
                          CsvField(W.Label);
  for (const TWindowPoint& P : W.Points)
    Out << W.Index << ',' << NumberText(P.Frequency) << ',' << NumberText(P.Re) << ','
        << NumberText(P.Im) << ',' << Fit << "\n";
}

void WriteJson(std::ostream& Out, const TWindowResult& W) {
  Out << "{\"window\":" << W.Index << ",\"blocks\":" << W.Blocks
      << ",\"label\":" << JsonString(W.Label) << ",\"fit\":";
  if (W.FitKind)
    Out << "{\"kind\":\"" << FitName(W.FitKind) << "\",\"value\":" << NumberText(W.FitValue)
        << ",\"unit\":\"" << FitUnit(W.FitKind) << "\"}";
  else
    Out << "null";
  Out << ",\"points\":[";
  for (std::size_t i = 0; i < W.Points.size(); ++i) {
    const TWindowPoint& P = W.Points[i];
    Out << (i ? "," : "") << "{\"frequency_hz\":" << NumberText(P.Frequency)
        << ",\"re_ohm\":" << NumberText(P.Re) << ",\"im_ohm\":" << NumberText(P.Im) << "}";
  }
  Out << "]}\n";
}

}  // namespace

void WriteWindow(std::ostream& Out, TOutputFormat Format, const TWindowResult& Window) {
  switch (Format) {
    case TOutputFormat::Text: WriteText(Out, Window); break;
    case TOutputFormat::Csv: WriteCsv(Out, Window); break;
    case TOutputFormat::Json: WriteJson(Out, Window); break;
  }
  Out.flush();
}
