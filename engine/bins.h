// Per-bin accumulation of the estimator's per-block estimates over a window, for any list of
// bins of a real block's spectrum: the estimator's weighted sums exactly as it keeps them
// (TBinAccumulator) and, beside them, the spread of the per-block estimates and the channel
// levels, from which a closed window gets a standard uncertainty per bin.
//
// New-module style (namespace, CamelCase functions, lowerCamel fields); TBinAccumulator keeps
// the estimator's own name. Plain arithmetic, no allocation after construction.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "engine/types.h"

struct TBinAccumulator {
  TComplex Sum;
  long double Weight = 0;
};

namespace bins {

// One block's estimate at one bin from the channel values a (whole series connection) and b
// (across R): e = b / (a - b), weight w = |a - b|^2 |b|^2 / |a|^2, in the estimator's order of
// operations (zero operands give 0).
struct BlockEstimate {
  TComplex e;
  long double w = 0;
};
BlockEstimate Estimate(TComplex a, TComplex b);

// What the estimator's sums leave out: the weighted scatter of e about its running weighted
// mean (West's update, so that a tiny scatter is not lost to cancellation), and the plain sums
// of the squared channel magnitudes, which still tell an open from a short when the weights
// are 0.
struct Spread {
  int blocks = 0;                                  // blocks with a positive finite weight
  long double weight = 0;                          // their sum of weights
  TComplex mean;                                   // weighted mean of e
  long double srr = 0, sii = 0, sri = 0;           // weighted sums of products of deviations
  long double levelA = 0, levelB = 0, levelD = 0;  // sums of |a|^2, |b|^2, |a - b|^2
};

void Add(TBinAccumulator& sum, Spread& spread, TComplex a, TComplex b);

// Covariance of a complex value's real and imaginary parts; NaN when unknown.
struct Covariance {
  long double rr, ii, ri;
};
Covariance UnknownCovariance();
bool Known(const Covariance& c);
// The covariance of c * x for the covariance of x (linear propagation of a complex product).
Covariance Times(TComplex c, const Covariance& x);

// A closed window at one bin.
struct Mean {
  // A finite mean admittance at a positive weight (R not 0).
  bool usable = false;
  // Mean admittance 1/Zx (siemens, engineering sign), conj(Sum / (Weight R)) as the estimator
  // computes it, and the impedance 1/y (ohm; 0 when y is 0).
  TComplex y, z;
  long double weight = 0;
  int blocks = 0;
  // Of the means, from the scatter; unknown with fewer than two blocks.
  Covariance covY, covZ;
  // |Zx| / R from the channel levels: +infinity with nothing across R, 0 with nothing across
  // Zx, NaN without any signal.
  long double levelRatio = 0;
  // Mean |a|^2, |b|^2 and |a - b|^2 of a block (transform units), for the quantisation.
  long double levelA = 0, levelB = 0, levelD = 0;
};
Mean Close(const TBinAccumulator& sum, const Spread& spread, long double r);

// A closed mean through a correction of its admittance (the vector calibration): y mapped,
// its scatter carried by the map's slope (the map is analytic, so one complex factor carries
// the covariance), z and usable following y.
void Correct(Mean& m, const std::function<TComplex(TComplex y)>& correction);

// The sums and spreads of a list of bins. A and B are packed transforms: N real samples taken
// as N/2 complex points and transformed by four1(+1); bin m is read with RealBin.
class Accumulator {
 public:
  explicit Accumulator(std::vector<std::size_t> bins = {});

  void Reset();
  void Add(const TDataVector& A, const TDataVector& B);

  std::size_t Size() const { return bins_.size(); }
  const std::vector<std::size_t>& Bins() const { return bins_; }
  std::vector<TBinAccumulator>& Sums() { return sums_; }
  const std::vector<TBinAccumulator>& Sums() const { return sums_; }
  const std::vector<Spread>& Spreads() const { return spreads_; }

 private:
  std::vector<std::size_t> bins_;
  std::vector<TComplex> twiddles_;  // of bins_ at blocks of twiddleSize_ samples
  std::size_t twiddleSize_ = 0;
  std::vector<TBinAccumulator> sums_;
  std::vector<Spread> spreads_;
};

}  // namespace bins
