// The points of the last estimator window for export: what the estimator handed to its view
// (Re and Im of Zx per frequency, the fitted reactance, the result text), and their CSV form.
// Plain code, no widgets: the window feeds a recorder beside its chart and keeps a snapshot at
// every window close.
#pragma once

#include <string>
#include <vector>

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
};

struct TExportWindow {
  std::vector<TExportPoint> Points;  // in rising frequency
  std::string Label;                 // the result text, Latin-1 ("Lx= 2.2 mH")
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

// A header line, then one line per point: frequency, Re Z, Im Z, fitted reactance (empty
// without a fit) and the result text in quotes; "." as decimal separator, "\n" line ends,
// Latin-1 like the label.
std::string ExportWindowCsv(const TExportWindow& Window);
