// The points of the last estimator window for export: what the estimator handed to its view
// (Re and Im of Zx per frequency, the fitted reactance, the result text), and their CSV form.
// Plain code, no widgets: the window feeds a recorder beside its chart and keeps a snapshot at
// every window close.
#pragma once

#include <cmath>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "engine/reading.h"
#include "engine/uEstimator.h"

// |Z| and its phase angle from Re and Im.
struct TPolar {
  double Magnitude = 0;     // ohm
  double PhaseDegrees = 0;  // -180 ... 180
};
TPolar PolarOf(double Re, double Im);

struct TExportPoint {
  double Frequency = 0;  // Hz
  double Re = 0;         // ohm
  double Im = 0;         // ohm
  bool HasFit = false;   // no fit, or a fitted reactance the chart could not take
  double Fit = 0;        // fitted reactance at Frequency, ohm
  // Standard uncertainties (k = 1) of Re, Im, |Z| (ohm) and the phase (degrees), NaN where
  // the reading has none; whether the reading used the point (1), did not (0), or was not made.
  double URe = NAN, UIm = NAN, UMagnitude = NAN, UPhase = NAN;
  int InRange = -1;
};

struct TExportWindow {
  std::vector<TExportPoint> Points;  // in rising frequency
  std::string Label;                 // the result text, Latin-1 ("Lx= 2.2 mH")
  // Lines above the columns, as "# Key: Value" (R, model, values, date, devices).
  std::vector<std::pair<std::string, std::string>> Header;
};

// Keeps the three series and the result text as the view calls leave them. A bin the estimator
// does not plot (too little weight, or no usable value) has no point and is left out.
class TWindowRecorder : public IEstimatorView {
 public:
  void ClearSeries(int Series) override;
  void AddPoint(int Series, double X, double Y) override;
  void SetSeriesTitle(int, const std::string&) override {}
  void SetResultText(const std::string& Text) override { FLabel = Text; }

  // The frequencies that carry both Re and Im, with the fit where series 3 has it.
  TExportWindow Window() const;

 private:
  struct TPoint {
    double X, Y;
  };
  std::vector<TPoint> FSeries[3];
  std::string FLabel;
};

// The header lines ("# Key: Value", the result text among them), the column names, then one
// line of numbers per point: frequency, Re Z, Im Z, |Z|, phase, their uncertainties and the
// in-range flag (empty where unknown), the fitted reactance (empty without a fit). "." as
// decimal separator, "\n" line ends, Latin-1 like the label.
std::string ExportWindowCsv(const TExportWindow& Window);

// The reading's standard uncertainties and in-range flags, for the points at its frequencies.
void AddReading(TExportWindow& Window, const reading::Reading& Reading);

// A default file name for an export made at When: "varnel-2026-12-24-051203-chart.png".
std::string ExportFileName(const std::string& What, const std::tm& When,
                           const std::string& Extension);
// Path with Extension (".png") appended unless its file name already ends with it (in any case).
std::string WithExtension(const std::string& Path, const std::string& Extension);
