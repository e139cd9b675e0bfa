// Run by hand: build with -DVARNEL_BENCHMARKS=ON, then build/tools/bench/varnel-bench.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/circuit.h"
#include "engine/uEstimator.h"
#include "engine/uFour1.h"
#include "output/uSynthesis.h"
#include "tools/bench/bench_fixture.h"

namespace {

// Times two long double transforms, four1 and FFTW, and one estimator call on a fixture block.
// Both transforms work in place on the same seeded values and alternate direction, undoing the
// growth after each pair, so their items per second can be compared. The estimator runs on a clock
// moved by hand and a view that drops its output, so no drawing enters the time.
constexpr int kPoints = 1024;

std::vector<long double> RandomValues(std::size_t n) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> d(-1, 1);
  std::vector<long double> v(n);
  for (long double& x : v) x = d(gen);
  return v;
}

// Alternating signs keep the buffer bounded while it is transformed over and over in place.
void BM_four1(benchmark::State& state) {
  std::vector<long double> v = RandomValues(2 * kPoints);
  int sign = +1;
  for (auto _ : state) {
    four1(v.data(), kPoints, sign);
    sign = -sign;
    // The sign is already flipped here, so a positive one means the -1 pass has just ended. The
    // two passes together multiply the data by 1024, which this takes out again.
    if (sign > 0)
      for (long double& x : v) x *= 1.0L / kPoints;
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_four1);

void BM_fftwl(benchmark::State& state) {
  fftwl_complex* buf = fftwl_alloc_complex(kPoints);
  fftwl_plan forward = fftwl_plan_dft_1d(kPoints, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
  fftwl_plan backward = fftwl_plan_dft_1d(kPoints, buf, buf, FFTW_BACKWARD, FFTW_MEASURE);
  // Filled only after planning, because FFTW_MEASURE overwrites the buffer while it tries out
  // plans.
  const std::vector<long double> init = RandomValues(2 * kPoints);
  for (int i = 0; i < kPoints; ++i) {
    buf[i][0] = init[2 * i];
    buf[i][1] = init[2 * i + 1];
  }
  bool fwd = true;
  for (auto _ : state) {
    fftwl_execute(fwd ? forward : backward);
    // Tested before the flip, unlike in BM_four1: false means the backward pass has just run.
    if (!fwd)
      for (int i = 0; i < kPoints; ++i) {
        buf[i][0] *= 1.0L / kPoints;
        buf[i][1] *= 1.0L / kPoints;
      }
    fwd = !fwd;
    benchmark::DoNotOptimize(buf);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
  fftwl_destroy_plan(forward);
  fftwl_destroy_plan(backward);
  fftwl_free(buf);
}
BENCHMARK(BM_fftwl);

class NullView : public IEstimatorView {
 public:
  void ClearSeries(int) override {}
  void AddPoint(int, double, double) override {}
  void SetSeriesTitle(int, const std::string&) override {}
  void SetResultText(const std::string&) override {}
};

// range(0) = 0: the block only accumulates; 1: every block also closes a window.
void BM_EstimatorBlock(benchmark::State& state) {
  const TDataMatrix source = FixtureBlock();
  TDataMatrix block = source;
  NullView view;
  double now = 0.5;
  const bool close = state.range(0) != 0;
  TImpedanceEstimator estimator(
      &view,
      {[] { return false; }, [] { return 10.0L; }, [] { return 48000u; }, [] { return 2048u; }},
      [&] { return now; });
  estimator.MeasureBlock(block);  // closes the first window; the clock then stands still
  for (auto _ : state) {
    // Refills the existing storage without allocating; the copy is part of the measured time.
    for (int c = 0; c < 2; ++c) std::copy(source[c].begin(), source[c].end(), block[c].begin());
    // The clock counts in days, so this is a step of two seconds, longer than the one-second
    // window.
    if (close) now += 2.0 / 86400;
    benchmark::DoNotOptimize(estimator.MeasureBlock(block));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EstimatorBlock)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
