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
    : stimulus_(std::move(stimulus)),
      swap_(std::move(swap)),
      r_(std::move(r)),
      sums_(stimulus_.bins) {
  // At least a second of blocks, and two of them for a scatter.
  const std::uint64_t perSecond =
      stimulus_.period ? (stimulus_.sampleRate + stimulus_.period - 1) / stimulus_.period : 1;
  blocksPerWindow_ = static_cast<int>(std::max<std::uint64_t>(2, perSecond));
}

void Estimator::Reset() { blocks_ = windowBlocks_ = 0; }

bool Estimator::AddBlock(TDataMatrix& data) {
  const std::size_t n = stimulus_.period;
  if (n == 0 || data.size() < 2 || data[0].size() != n || data[1].size() != n) return false;
  if (blocks_ == 0) sums_.Reset();
  four1(data[0].data(), static_cast<int>(n / 2), +1);
  four1(data[1].data(), static_cast<int>(n / 2), +1);
  const bool swap = swap_ && swap_();
  sums_.Add(swap ? data[1] : data[0], swap ? data[0] : data[1]);
  ++blocks_;
  if (++windowBlocks_ < blocksPerWindow_) return false;
  Close();
  return true;
}

void Estimator::Close() {
  const long double r = r_();
  const std::size_t count = sums_.Size();
  // Not the ten tones' test against a fiftieth of the mean weight: the weights follow the level
  // across R, which spans decades along a curve, and that test would drop tones measured well.
  // The reading's range test judges each tone by its own ratio to R and its own scatter.
  std::vector<reading::BinInput> in(count);
  std::vector<long double> calibrationU(count, 0);
  for (std::size_t k = 0; k < count; ++k) {
    in[k].frequency = stimulus_.Frequency(k);
    in[k].mean = bins::Close(sums_.Sums()[k], sums_.Spreads()[k], r);
    if (noise_ && in[k].mean.usable) calibrationU[k] = noise_(k, in[k].mean.y, r);
    if (correction_ && in[k].mean.usable)
      bins::Correct(in[k].mean, [&](TComplex y) { return correction_(k, y, r); });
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
      // dz = -z^2 dy: a circular scatter of y scales by |z|^2.
      const long double u = std::norm(p.z) * calibrationU[k];
      const long double cal = std::isfinite(u) ? u * u : 0;
      p.uRe = Deviation(m.covZ.rr + cal);
      p.uIm = Deviation(m.covZ.ii + cal);
    }
    p.inRange = judged.points[k].inRange;
    c.push_back(p);
  }
  last_ = std::move(c);
  lastBlocks_ = blocks_;
  ++windows_;
  windowBlocks_ = 0;
  if (!averaging_) blocks_ = 0;
}

}  // namespace curve
