// What varnel-cli prints: the results of one estimator window, collected from the calls the
// estimator makes on its view, and their text, CSV and JSON forms. The program's strings are
// Latin-1; everything printed is UTF-8.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/uRunControl.h"
#include "core/uWindowPoints.h"
#include "engine/reading.h"
#include "tools/cli/cli_options.h"

// The devices a run records from and plays on, named in every result it writes, so that a file
// says where its numbers come from and whether the card was simulated.
struct TRunDevices {
  std::string Input, Output;  // Latin-1 device names
  bool Simulated = false;     // either of them is the simulated card
};
// "input_device":...,"output_device":...,"simulated":... (no braces).
std::string DevicesJson(const TRunDevices& Devices);
// The CSV columns that end every row, and their header.
std::string DevicesCsvFields(const TRunDevices& Devices);
extern const char* const kDevicesCsvHeader;
// One line for a file's comment: "input X, output Y" and the simulated card where it was.
std::string DevicesComment(const TRunDevices& Devices);

struct TWindowResult {
  int Index = 0;                  // 1 for the first window printed
  int Blocks = 0;                 // blocks averaged in the window
  std::uint32_t BlockFrames = 0;  // frames per block
  std::uint32_t RateHz = 0;       // the input's sampling rate
  std::vector<TExportPoint> Points;
  char FitKind = 0;          // 'L', 'C', or 0 when neither fits
  double FitValue = 0;       // henry or farad
  std::string Label;         // the result text, Latin-1 ("Lx= 2.2 mH")
  reading::Reading Reading;  // the analysis of the window
  TRunDevices Devices;
};

// The display of a run without a window: log lines go to a sink, the chart's series and the
// result text are kept for the window that is being closed. The calls that only move widgets
// are passed to optional hooks.
class TCollectingDisplay : public IRunDisplay {
 public:
  TLogEvent OnMessage;
  std::function<void(bool Running)> OnRunning;
  std::function<void(int Index)> OnRunMode;

  void AddMessage(const std::string& Text, bool IsInfo) override;
  void ShowRunning(bool Running) override;
  void ShowRunMode(int Index) override;
  void SetBottomAxis(bool, const std::string&) override {}
  void ClearSeries(int Series) override;
  void AddPoint(int Series, double X, double Y) override;
  void SetSeriesTitle(int, const std::string&) override {}
  void SetResultText(const std::string& Text) override { FRecorder.SetResultText(Text); }
  void ShowReading(const reading::Reading& Reading) override { FReading = Reading; }

  // The window just closed, from what the estimator showed and the fit it made.
  TWindowResult Result(const TEstimatorFit& Fit) const;

 private:
  TWindowRecorder FRecorder;
  reading::Reading FReading;
};

std::string Latin1ToUtf8(const std::string& Text);
// A Latin-1 text as a quoted UTF-8 JSON string, and as a quoted CSV field.
std::string JsonString(const std::string& Latin1);
std::string CsvField(const std::string& Latin1);
// Shortest round-trip-safe decimal text in the "C" locale (up to 9 significant digits).
std::string NumberText(double Value);

// One window in the chosen format; the CSV header comes before the first window only.
void WriteWindow(std::ostream& Out, TOutputFormat Format, const TWindowResult& Window);
