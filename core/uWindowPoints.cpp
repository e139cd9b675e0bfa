/*
 * Turns the series recorded from an estimator window into a CSV table. TWindowRecorder collects
 * the points; Window pairs series 1 and 2 by frequency and adds series 3 as the fit;
 * ExportWindowCsv prints the result. AddReading writes uncertainties into that same window, so it
 * must run between the two for them to show. The file name functions stand apart from this data.
 */
#include "core/uWindowPoints.h"

#include <cmath>

#include "engine/uNumText.h"

TPolar PolarOf(double Re, double Im) {
  TPolar P;
  P.Magnitude = std::hypot(Re, Im);
  // atan2 sees both signs, so the quadrants stay apart: Re = -1, Im = -1 gives -135, where a plain
  // quotient would give 45.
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
  // Points keep the order of series 1; nothing here sorts them.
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

namespace {

// NaN and infinities become an empty cell, so the columns after them keep their places.
std::string Number(double V) { return std::isfinite(V) ? FloatToText(V) : std::string(); }

}  // namespace

std::string ExportWindowCsv(const TExportWindow& Window) {
  std::string Out;
  for (const auto& [Key, Value] : Window.Header) Out += "# " + Key + ": " + Value + "\n";
  if (!Window.Label.empty()) Out += "# Result: " + Window.Label + "\n";
  Out +=
      "Frequency (Hz),Re Z (Ohm),Im Z (Ohm),|Z| (Ohm),Phase (deg),u Re Z (Ohm),"
      "u Im Z (Ohm),u |Z| (Ohm),u Phase (deg),In range,Fit X (Ohm)\n";
  for (const TExportPoint& P : Window.Points) {
    const TPolar Polar = PolarOf(P.Re, P.Im);
    // This order must match the column names above.
    for (double V : {P.Frequency, P.Re, P.Im, Polar.Magnitude, Polar.PhaseDegrees, P.URe, P.UIm,
                     P.UMagnitude, P.UPhase})
      Out += Number(V) + ',';
    if (P.InRange >= 0) Out += std::to_string(P.InRange);
    Out += ',';
    if (P.HasFit) Out += FloatToText(P.Fit);
    Out += '\n';
  }
  return Out;
}

void AddReading(TExportWindow& Window, const reading::Reading& Reading) {
  // NaN marks an unknown uncertainty, which Number later turns into an empty cell.
  const auto Known = [](const reading::Value& V) {
    return V.Known() ? static_cast<double>(V.u) : NAN;
  };
  for (TExportPoint& P : Window.Points)
    for (const reading::Point& R : Reading.points) {
      // The chart's keys are the reading's frequencies as doubles.
      if (!R.plotted || static_cast<double>(R.frequency) != P.Frequency) continue;
      P.URe = Known(R.rs);
      P.UIm = Known(R.xs);
      P.UMagnitude = Known(R.z);
      P.UPhase = Known(R.theta);
      P.InRange = R.inRange ? 1 : 0;
    }
}

std::string ExportFileName(const std::string& What, const std::tm& When,
                           const std::string& Extension) {
  char Stamp[32];
  std::strftime(Stamp, sizeof Stamp, "%Y-%m-%d-%H%M%S", &When);
  return std::string("varnel-") + Stamp + "-" + What + Extension;
}

std::string WithExtension(const std::string& Path, const std::string& Extension) {
  const std::size_t Slash = Path.find_last_of('/');
  const std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  // Strictly longer: a bare ".png" counts as a name without extension and becomes ".png.png".
  if (Name.size() > Extension.size()) {
    std::string Tail = Name.substr(Name.size() - Extension.size());
    // Only the tail is lowered, so Extension must come in lower case: "A.PNG" matches ".png".
    for (char& c : Tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (Tail == Extension) return Path;
  }
  return Path + Extension;
}
