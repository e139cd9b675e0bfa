#include "core/uShortCheck.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/correction.h"
#include "engine/prefix.h"

namespace {
constexpr long double kNoiseFactor = 4;
}  // namespace

long double ShortBound(const reading::Point& Point, long double R) {
  // What the scalar offset and gain calibration leaves on a real card (the inputs' different
  // filters and sampling instants) reaches a few percent of R at the top frequency: the floor
  // is the vector calibration's own limit for a short.
  const long double Floor = correction::kShortLimit * std::fabs(R);
  return Point.z.Known() ? std::max(kNoiseFactor * Point.z.u, Floor) : Floor;
}

correction::Skew ShortSkew(const reading::Reading& Window) {
  // The ratio B/A that a short's |Z| stands for: R / (R + Z).
  std::vector<correction::Complex> Ratio;
  std::vector<long double> Frequency;
  for (const reading::Point& P : Window.points) {
    if (!P.plotted || !P.z.Known()) continue;
    const correction::Complex Z(P.rs.value, P.xs.value);
    Ratio.push_back(Window.r / (Window.r + Z));
    Frequency.push_back(P.frequency);
  }
  return correction::FindSkew(Ratio, Frequency);
}

std::string NotShortText(const reading::Reading& Window) {
  const reading::Point* Worst = nullptr;
  long double WorstRatio = 1, WorstZ = 0;
  bool Any = false;
  for (const reading::Point& P : Window.points) {
    // A frequency the estimator could not plot still has |Zx| / R from the channel levels: a
    // perfect short leaves nothing across Zx to weigh.
    const long double Z = P.plotted ? P.z.value : P.ratio * std::fabs(Window.r);
    if (!P.plotted && !std::isfinite(Z)) continue;
    Any = true;
    const long double Bound = ShortBound(P, Window.r);
    // An infinite or unknown |Z| at a plotted frequency is no short either.
    const long double Ratio = std::isfinite(Z) ? Z / Bound : INFINITY;
    if (!(Ratio <= WorstRatio)) {
      WorstRatio = Ratio;
      WorstZ = Z;
      Worst = &P;
    }
  }
  if (!Any)
    return "The terminals do not look shorted: no frequency could be measured. Short them and "
           "calibrate again.";
  if (!Worst || ShortSkew(Window).found) return "";
  return "The terminals do not look shorted: |Z| = " + prefix::Significant(WorstZ, 3, "Ohm") +
         " at " + prefix::Significant(Worst->frequency, 3, "Hz") +
         ". Short them and calibrate again.";
}
