#include "engine/curve_estimator.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/reading.h"
#include "engine/uFour1.h"

namespace curve {

namespace {

long double Deviation(long double variance) {
  return std::isfinite(variance) && variance > 0 ? std::sqrt(variance) : 0;
}

}  // namespace

Estimator::Estimator(Stimulus stimulus, std::function<bool()> swap, TRefResistor r)
    : fStimulus(std::move(stimulus)),
      fSwap(std::move(swap)),
      fR(std::move(r)),
      fSums(fStimulus.bins) {
  // At least a second of blocks, and two of them for a scatter.
  const std::uint64_t perSecond =
      fStimulus.period ? (fStimulus.sampleRate + fStimulus.period - 1) / fStimulus.period : 1;
  fBlocksPerWindow = static_cast<int>(std::max<std::uint64_t>(2, perSecond));
}

void Estimator::Reset() { fBlocks = fWindowBlocks = 0; }

bool Estimator::AddBlock(TDataMatrix& data) {
  const std::size_t n = fStimulus.period;
  if (n == 0 || data.size() < 2 || data[0].size() != n || data[1].size() != n) return false;
  if (fBlocks == 0) fSums.Reset();
  four1(data[0].data(), static_cast<int>(n / 2), +1);
  four1(data[1].data(), static_cast<int>(n / 2), +1);
  const bool swap = fSwap && fSwap();
  fSums.Add(swap ? data[1] : data[0], swap ? data[0] : data[1]);
  ++fBlocks;
  if (++fWindowBlocks < fBlocksPerWindow) return false;
  Close();
  return true;
}

void Estimator::Close() {
  const long double r = fR();
  const std::size_t count = fSums.Size();
  // Not the ten tones' test against a fiftieth of the mean weight: the weights follow the level
  // across R, which spans decades along a curve, and that test would drop tones measured well.
  // The reading's range test judges each tone by its own ratio to R and its own scatter.
  std::vector<reading::BinInput> in(count);
  for (std::size_t k = 0; k < count; ++k) {
    in[k].frequency = fStimulus.Frequency(k);
    in[k].mean = bins::Close(fSums.Sums()[k], fSums.Spreads()[k], r);
    if (fCorrection && in[k].mean.usable)
      bins::Correct(in[k].mean, [&](TComplex y) { return fCorrection(k, y, r); });
    in[k].plotted = in[k].mean.usable;
  }
  // The reading decides what is in range, as it does for the ten tones.
  const reading::Reading judged = reading::Analyse(in, r, reading::Options{});
  Curve c;
  for (std::size_t k = 0; k < count; ++k) {
    const bins::Mean& m = in[k].mean;
    if (!m.usable) continue;
    Point p;
    p.f = in[k].frequency;
    p.z = {m.z.re, m.z.im};
    if (bins::Known(m.covZ)) {
      p.uRe = Deviation(m.covZ.rr);
      p.uIm = Deviation(m.covZ.ii);
    }
    p.inRange = judged.points[k].inRange;
    c.push_back(p);
  }
  fLast = std::move(c);
  fLastBlocks = fBlocks;
  ++fWindows;
  fWindowBlocks = 0;
  if (!fAveraging) fBlocks = 0;
}

}  // namespace curve
