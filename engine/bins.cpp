/*
 * Reduces pairs of channel spectra to a weighted mean admittance and impedance per bin, with
 * covariances. Accumulator::Add reads its bins from both transforms and hands each pair to the
 * free Add, which updates the plain sums and the scatter side by side. Close derives a Mean from
 * the two without changing them, and Correct may then map that Mean. Reset starts a new window but
 * keeps the bins and their twiddles.
 */
#include "engine/bins.h"

#include <cmath>
#include <limits>
#include <utility>

#include "engine/uFour1.h"

namespace bins {

namespace {

constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();

bool IsFinite(TComplex z) { return std::isfinite(z.re) && std::isfinite(z.im); }

}  // namespace

BlockEstimate Estimate(TComplex a, TComplex b) {
  const TComplex q = CDiv(b, a);
  const long double p = CSqrAbs(a) * CSqrAbs(q);
  const TComplex d = CSub(a, b);
  // For a = 2 and b = 1, p is 4 * 0.25 = 1, so w is 0.25 * 1 = 0.25, and e is 1.
  const long double w = CSqrAbs(CDiv(d, a)) * p;
  return {CDiv(b, CSub(a, b)), w};
}

void Add(TBinAccumulator& sum, Spread& spread, TComplex a, TComplex b) {
  const BlockEstimate k = Estimate(a, b);
  sum.Sum = CAdd(sum.Sum, CScale(k.e, k.w));
  sum.Weight = sum.Weight + k.w;

  spread.levelA += CSqrAbs(a);
  spread.levelB += CSqrAbs(b);
  spread.levelD += CSqrAbs(CSub(a, b));
  // The negated comparison also catches a NaN weight. A block refused here has already entered the
  // plain sums and the levels, but leaves the scatter untouched.
  if (!(k.w > 0) || !std::isfinite(k.w) || !IsFinite(k.e)) return;
  const long double total = spread.weight + k.w;
  const TComplex d = CSub(k.e, spread.mean);
  spread.mean = CAdd(spread.mean, CScale(d, k.w / total));
  const TComplex after = CSub(k.e, spread.mean);
  // One deviation is from the old mean, the other from the new. For e of 1, then 3, at weight 1,
  // the mean goes from 1 to 2 and srr grows by 2 * 1 = 2.
  spread.srr += k.w * d.re * after.re;
  spread.sii += k.w * d.im * after.im;
  spread.sri += k.w * d.re * after.im;
  spread.weight = total;
  ++spread.blocks;
}

Covariance UnknownCovariance() { return {kNaN, kNaN, kNaN}; }

bool Known(const Covariance& c) {
  return std::isfinite(c.rr) && std::isfinite(c.ii) && std::isfinite(c.ri);
}

Covariance Times(TComplex c, const Covariance& x) {
  const long double a = c.re, b = c.im;
  // Multiplying by i (a = 0, b = 1) swaps the two variances and negates ri.
  return {a * a * x.rr - 2 * a * b * x.ri + b * b * x.ii,
          b * b * x.rr + 2 * a * b * x.ri + a * a * x.ii,
          a * b * (x.rr - x.ii) + (a * a - b * b) * x.ri};
}

namespace {

// Covariance of the weighted mean of e. The weight is the inverse of a block's variance up to
// a factor that does not depend on the level (for noise on either channel), so the scatter
// gives that factor, S / (n - 1), and the mean's covariance is the factor over the total weight.
Covariance MeanCovariance(const Spread& s) {
  if (s.blocks < 2 || !(s.weight > 0)) return UnknownCovariance();
  // Two blocks of weight 1 with srr = 2 give f = 1 / (1 * 2), hence a variance of 1 for the mean.
  const long double f = 1 / ((s.blocks - 1) * s.weight);
  const Covariance c{s.srr * f, s.sii * f, s.sri * f};
  return Known(c) ? c : UnknownCovariance();
}

long double LevelRatio(const Spread& s) {
  if (s.levelB > 0) return std::sqrt(s.levelD / s.levelB);
  if (s.levelD > 0) return std::numeric_limits<long double>::infinity();
  return kNaN;
}

}  // namespace

Mean Close(const TBinAccumulator& sum, const Spread& spread, long double r) {
  Mean m;
  m.weight = sum.Weight;
  m.blocks = spread.blocks;
  m.levelRatio = LevelRatio(spread);
  if (spread.blocks > 0) {
    m.levelA = spread.levelA / spread.blocks;
    m.levelB = spread.levelB / spread.blocks;
    m.levelD = spread.levelD / spread.blocks;
  }
  m.covY = m.covZ = UnknownCovariance();
  // The level ratio is set before this return, so a window without weight can still tell an open
  // from a short.
  if (!(sum.Weight > 0) || r == 0) return m;
  m.y = CConj(CScale(sum.Sum, 1 / (sum.Weight * r)));
  m.usable = IsFinite(m.y) && std::isfinite(sum.Weight);
  if (!m.usable) return m;
  m.z = CRecip(m.y);
  const Covariance e = MeanCovariance(spread);
  // The conjugate flips the imaginary part, so only ri changes sign.
  if (Known(e)) {
    // y = conj(mean e) / R, and z = 1/y moves by -dy / y^2.
    m.covY = {e.rr / (r * r), e.ii / (r * r), -e.ri / (r * r)};
    const TComplex y2{m.y.re * m.y.re - m.y.im * m.y.im, 2 * m.y.re * m.y.im};
    m.covZ = Times(CScale(CRecip(y2), -1), m.covY);
    if (!Known(m.covZ)) m.covY = m.covZ = UnknownCovariance();
  }
  return m;
}

Accumulator::Accumulator(std::vector<std::size_t> bins)
    : bins_(std::move(bins)), sums_(bins_.size()), spreads_(bins_.size()) {}

void Accumulator::Reset() {
  for (TBinAccumulator& s : sums_) s = TBinAccumulator{};
  for (Spread& s : spreads_) s = Spread{};
}

void Accumulator::Add(const TDataVector& A, const TDataVector& B) {
  // Twiddles depend on the block length and are rebuilt when it changes. They come from A's length
  // and serve B too, so both must be equally long.
  if (twiddleSize_ != A.size() || twiddles_.size() != bins_.size()) {
    twiddles_.clear();
    for (std::size_t m : bins_) twiddles_.push_back(RealBinTwiddle(A.size(), m));
    twiddleSize_ = A.size();
  }
  for (std::size_t i = 0; i < bins_.size(); ++i)
    bins::Add(sums_[i], spreads_[i], RealBin(A, bins_[i], twiddles_[i]),
              RealBin(B, bins_[i], twiddles_[i]));
}

void Correct(Mean& m, const std::function<TComplex(TComplex y)>& correction) {
  const TComplex y = correction(m.y);
  // The step is a millionth of |y|, and the tiny constant keeps the division by h defined when y
  // is 0.
  const long double h = 1e-6L * std::sqrt(CSqrAbs(m.y)) + 1e-300L;
  const TComplex shifted = correction({m.y.re + h, m.y.im});
  const TComplex slope = CScale(CSub(shifted, y), 1 / h);
  m.y = y;
  m.usable = std::isfinite(y.re) && std::isfinite(y.im);
  m.z = CRecip(y);
  if (!m.usable) return;
  // covY must be mapped first, because covZ is derived from it.
  m.covY = Times(slope, m.covY);
  const TComplex y2{y.re * y.re - y.im * y.im, 2 * y.re * y.im};
  m.covZ = Times(CScale(CRecip(y2), -1), m.covY);
}

}  // namespace bins
