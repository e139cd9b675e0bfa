#include "app/uWindowPoints.h"

#include <cmath>

#include "app/uIniFile.h"

TPolar PolarOf(double Re, double Im) {
  TPolar P;
  P.Magnitude = std::hypot(Re, Im);
  P.PhaseDegrees = std::atan2(Im, Re) * (180 / M_PI);
  return P;
}

void TWindowRecorder::ClearSeries(int Series) {
  if (Series >= 1 && Series <= 3) FSeries[Series - 1].clear();
}

void TWindowRecorder::AddPoint(int Series, double X, double Y) {
  if (Series >= 1 && Series <= 3) FSeries[Series - 1].push_back({X, Y});
}

TExportWindow TWindowRecorder::Window() const {
  // The estimator plots every series at the very same frequency values, so equal keys match;
  // a value too large for the chart is missing from its series alone.
  const auto Find = [](const std::vector<TPoint>& Series, double X) -> const TPoint* {
    for (const TPoint& P : Series)
      if (P.X == X) return &P;
    return nullptr;
  };
  TExportWindow W;
  W.Label = FLabel;
  for (const TPoint& Re : FSeries[0]) {
    const TPoint* Im = Find(FSeries[1], Re.X);
    if (!Im) continue;
    TExportPoint P;
    P.Frequency = Re.X;
    P.Re = Re.Y;
    P.Im = Im->Y;
    if (const TPoint* Fit = Find(FSeries[2], Re.X)) {
      P.HasFit = true;
      P.Fit = Fit->Y;
    }
    W.Points.push_back(P);
  }
  return W;
}

std::string ExportWindowCsv(const TExportWindow& Window) {
  // The label can hold a comma ("Lx, Cx= ?"): always quoted, quotes doubled.
  std::string Label = "\"";
  for (char c : Window.Label) Label += c == '"' ? std::string("\"\"") : std::string(1, c);
  Label += '"';
  std::string Out = "Frequency (Hz),Re Z (Ohm),Im Z (Ohm),Fit X (Ohm),Result\n";
  for (const TExportPoint& P : Window.Points) {
    Out += FloatToText(P.Frequency) + ',' + FloatToText(P.Re) + ',' + FloatToText(P.Im) + ',';
    if (P.HasFit) Out += FloatToText(P.Fit);
    Out += ',' + Label + '\n';
  }
  return Out;
}
