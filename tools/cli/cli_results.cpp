/*
 * Gathers what a run displays and writes each window as text, CSV or JSON. The display forwards
 * messages and run state to callbacks and series points to a recorder; Result joins the recorded
 * window, the fit and the stored reading into one record, which WriteWindow passes to the writer
 * for the chosen format. The quoting and UTF-8 helpers also serve the formatting of the reading,
 * so a change to them affects both.
 */
#include "tools/cli/cli_results.h"

#include <cmath>
#include <cstdio>

#include "engine/uNumText.h"
#include "tools/cli/cli_reading.h"

// A callback that is not set simply drops the event; the next two methods work the same way.
void TCollectingDisplay::AddMessage(const std::string& Text, bool IsInfo) {
  if (OnMessage) OnMessage(Text, IsInfo);
}

void TCollectingDisplay::ShowRunning(bool Running) {
  if (OnRunning) OnRunning(Running);
}

void TCollectingDisplay::ShowRunMode(int Index) {
  if (OnRunMode) OnRunMode(Index);
}

void TCollectingDisplay::ClearSeries(int Series) { FRecorder.ClearSeries(Series); }

void TCollectingDisplay::AddPoint(int Series, double X, double Y) {
  FRecorder.AddPoint(Series, X, Y);
}

// Index, Blocks, BlockFrames, RateHz and Devices are not filled in here, but the writers use them,
// so they must be set before WriteWindow.
TWindowResult TCollectingDisplay::Result(const TEstimatorFit& Fit) const {
  const TExportWindow Shown = FRecorder.Window();
  TWindowResult R;
  R.Label = Shown.Label;
  R.Points = Shown.Points;
  R.FitKind = Fit.Kind;
  R.FitValue = static_cast<double>(Fit.Value);
  R.Reading = FReading;
  return R;
}

std::string Latin1ToUtf8(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (unsigned char c : Text) {
    if (c < 0x80) {
      Out += static_cast<char>(c);
    } else {
      // 0x80 to 0xFF take two bytes, the top two bits in the first and the low six in the second:
      // 0xB1 gives 0xC2 0xB1. Text already in UTF-8 would be encoded twice.
      Out += static_cast<char>(0xC0 | (c >> 6));
      Out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return Out;
}

std::string NumberText(double Value) { return FloatToText(Value, 9); }

std::string JsonString(const std::string& Latin1) {
  std::string Out = "\"";
  for (char c : Latin1ToUtf8(Latin1)) {
    if (c == '"' || c == '\\') {
      Out += '\\';
      // The backslash must go out before the character it escapes.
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

// Quotes every text, so a comma or line break inside cannot split the row; an inner quote is
// doubled.
std::string CsvField(const std::string& Latin1) {
  std::string Out = "\"";
  for (char c : Latin1ToUtf8(Latin1)) Out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return Out + "\"";
}

namespace {

const char* FitName(char Kind) { return Kind == 'L' ? "L" : Kind == 'C' ? "C" : ""; }
const char* FitUnit(char Kind) { return Kind == 'L' ? "H" : Kind == 'C' ? "F" : ""; }

void WriteText(std::ostream& Out, const TWindowResult& W) {
  Out << "Window " << W.Index << " (" << W.Blocks << " blocks): " << Latin1ToUtf8(W.Label);
  if (W.FitKind)
    Out << "  " << FitName(W.FitKind) << " = " << NumberText(W.FitValue) << ' '
        << FitUnit(W.FitKind);
  Out << "\n  " << ReadingTextLine(W.Reading) << "\n";
  char Line[96];
  std::snprintf(Line, sizeof Line, "  %14s %16s %16s\n", "f/Hz", "Re(Zx)/Ohm", "Im(Zx)/Ohm");
  Out << Line;
  for (const TExportPoint& P : W.Points) {
    std::snprintf(Line, sizeof Line, "  %14s %16s %16s\n", NumberText(P.Frequency).c_str(),
                  NumberText(P.Re).c_str(), NumberText(P.Im).c_str());
    Out << Line;
  }
}

void WriteCsv(std::ostream& Out, const TWindowResult& W) {
  // The header goes out with window 1 only, so numbering must start at 1 and that window must be
  // written first.
  if (W.Index == 1)
    Out << "window,frequency_hz,re_ohm,im_ohm,fit,fit_value,label," << ReadingCsvHeader() << ","
        << kDevicesCsvHeader << "\n";
  const std::string Fit = std::string(FitName(W.FitKind)) + "," +
                          (W.FitKind ? NumberText(W.FitValue) : std::string()) + "," +
                          CsvField(W.Label);
  // A window without points adds no rows, so its reading does not appear in the CSV.
  for (const TExportPoint& P : W.Points)
    Out << W.Index << ',' << NumberText(P.Frequency) << ',' << NumberText(P.Re) << ','
        << NumberText(P.Im) << ',' << Fit << ',' << ReadingCsvFields(W.Reading, P.Frequency) << ','
        << DevicesCsvFields(W.Devices) << "\n";
}

void WriteJson(std::ostream& Out, const TWindowResult& W) {
  // One object per line with no enclosing array, so the output can be parsed window by window
  // during a run.
  Out << "{\"window\":" << W.Index << "," << DevicesJson(W.Devices) << ",\"blocks\":" << W.Blocks
      << ",\"block_frames\":" << W.BlockFrames << ",\"rate_hz\":" << W.RateHz
      << ",\"label\":" << JsonString(W.Label) << ",\"fit\":";
  if (W.FitKind)
    Out << "{\"kind\":\"" << FitName(W.FitKind) << "\",\"value\":" << NumberText(W.FitValue)
        << ",\"unit\":\"" << FitUnit(W.FitKind) << "\"}";
  else
    Out << "null";
  Out << ",\"points\":[";
  for (std::size_t i = 0; i < W.Points.size(); ++i) {
    const TExportPoint& P = W.Points[i];
    Out << (i ? "," : "") << "{\"frequency_hz\":" << NumberText(P.Frequency)
        << ",\"re_ohm\":" << NumberText(P.Re) << ",\"im_ohm\":" << NumberText(P.Im) << "}";
  }
  Out << "],\"reading\":" << ReadingJson(W.Reading) << "}\n";
}

}  // namespace

// Must match the order of DevicesCsvFields, which ends each CSV row.
const char* const kDevicesCsvHeader = "input_device,output_device,simulated";

// Returns members without braces, to be placed inside an object the caller has opened.
std::string DevicesJson(const TRunDevices& D) {
  return "\"input_device\":" + JsonString(D.Input) + ",\"output_device\":" + JsonString(D.Output) +
         ",\"simulated\":" + (D.Simulated ? "true" : "false");
}

std::string DevicesCsvFields(const TRunDevices& D) {
  return CsvField(D.Input) + "," + CsvField(D.Output) + "," + (D.Simulated ? "1" : "0");
}

std::string DevicesComment(const TRunDevices& D) {
  return "input " + Latin1ToUtf8(D.Input) + ", output " + Latin1ToUtf8(D.Output) +
         (D.Simulated ? " (simulated sound card, not a measurement)" : "");
}

void WriteWindow(std::ostream& Out, TOutputFormat Format, const TWindowResult& Window) {
  switch (Format) {
    case TOutputFormat::Text: WriteText(Out, Window); break;
    case TOutputFormat::Csv: WriteCsv(Out, Window); break;
    case TOutputFormat::Json: WriteJson(Out, Window); break;
  }
  // Flushing per window lets a program on the other end of a pipe see each result at once, even in
  // a run without a set end.
  Out.flush();
}
