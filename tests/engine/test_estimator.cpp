/*
 * Feeds synthetic two-channel blocks to TImpedanceEstimator and checks what reaches its view.
 * EqualWeights picks tone amplitudes for a part, SyntheticBlock turns them into samples, and Feed
 * hands the block to MeasureBlock, after which RecordingView holds the series, titles and label.
 * The estimator reads the swap flag, R, rate, block size and clock through callbacks, so a test
 * changes a setting by assigning the fixture's member before the next Feed. Time moves only by
 * hand: the first block closes a window at once, and later ones need a second to have passed on
 * `now`.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "engine/circuit.h"
#include "engine/uEstimator.h"
#include "engine/uFour1.h"

namespace {

using circuit::Complex;
constexpr long double kTwoPi = 6.283185307179586477L;
constexpr double kMs = 1.0 / 86400000.0;  // one millisecond in days
constexpr std::size_t kN = 2048;
constexpr long double kRate = 48000;

struct Point {
  double x, y;
};

// Records what the estimator shows; `calls` counts every call so "nothing changed" is visible.
class RecordingView : public IEstimatorView {
 public:
  // Indexed by series number: the tests read 1 as the real part, 2 as the imaginary part and 3 as
  // the fitted line.
  std::vector<Point> series[4];
  std::string title[4];
  std::string label;
  int calls = 0;

  void ClearSeries(int s) override {
    ++calls;
    series[s].clear();
  }
  void AddPoint(int s, double x, double y) override {
    ++calls;
    // ASSERT leaves only AddPoint, so a point that is not finite fails the test and is not stored,
    // while the estimator runs on.
    ASSERT_TRUE(std::isfinite(x) && std::isfinite(y)) << "series " << s;
    series[s].push_back({x, y});
  }
  void SetSeriesTitle(int s, const std::string& t) override {
    ++calls;
    title[s] = t;
  }
  void SetResultText(const std::string& t) override {
    ++calls;
    label = t;
  }
};

class EstimatorTest : public ::testing::Test {
 protected:
  RecordingView view;
  double now = 0.5;  // noon
  bool swap = false;
  long double r = 10;
  std::uint32_t rate = 48000, blockSize = kN;
  // Declared after the view and the settings, so that they exist before it and outlive it. The
  // callbacks capture `this` and see each later assignment.
  TImpedanceEstimator estimator{&view,
                                {[this] { return swap; }, [this] { return r; },
                                 [this] { return rate; }, [this] { return blockSize; }},
                                [this] { return now; }};

  // Taken by value, so the estimator works on a copy and the caller's block stays as it was built.
  void Feed(TDataMatrix block) { EXPECT_EQ(estimator.MeasureBlock(block), 0); }
};

// Bins 1, 2, 4 up to 512: i = 0 gives 48000 / 2048 = 23.4375 Hz and i = 9 gives 12000 Hz. Each
// tone has a whole number of periods in the block and so does not leak into another's bin.
long double BinFrequency(int i) { return (1 << i) * kRate / kN; }

// Channel A: a cosine of amplitude amp[i] at each test frequency; channel B: the same tones
// through R / (R + Zx), each with the divider's gain and phase.
TDataMatrix SyntheticBlock(const std::string& zx, long double r, const long double (&amp)[10]) {
  const circuit::Element e = *circuit::Parse(zx);
  TDataMatrix block(2, TDataVector(kN, 0.0L));
  for (int i = 0; i < 10; ++i) {
    const Complex h = circuit::Divider(e, r, 0, BinFrequency(i)).node;
    for (std::size_t n = 0; n < kN; ++n) {
      // The product is reduced modulo kN before it becomes an angle, which keeps the argument
      // below one turn and its rounding small. For i = 9 and n = 2047 it is 1048064, which leaves
      // 1536.
      const long double arg =
          kTwoPi * static_cast<long double>(((std::size_t{1} << i) * n) % kN) / kN;
      block[0][n] += amp[i] * std::cos(arg);
      block[1][n] += amp[i] * std::abs(h) * std::cos(arg + std::arg(h));
    }
  }
  return block;
}

// Tone amplitudes that give every bin the same weight |a - b|^2 |b|^2 / |a|^2, so that no bin
// falls under the fiftieth-of-the-mean limit unless a test makes it.
struct Amplitudes {
  long double amp[10];
};
Amplitudes EqualWeights(const std::string& zx, long double r, long double level = 0.01L) {
  const circuit::Element e = *circuit::Parse(zx);
  Amplitudes a;
  for (int i = 0; i < 10; ++i) {
    const Complex h = circuit::Divider(e, r, 0, BinFrequency(i)).node;
    // Amplitudes A and A|h| on the channels make the weight A^2 |1 - h|^2 |h|^2, so this A brings
    // it to level^2 in every bin, 1e-4 by default. A divider gain of exactly 0 or 1 would divide
    // by zero here.
    a.amp[i] = level / (std::abs(1.0L - h) * std::abs(h));
  }
  return a;
}

// This r shapes only the signals; the R that the estimator reckons with comes from its callback,
// and the two may differ.
TDataMatrix EqualBlock(const std::string& zx, long double r) {
  return SyntheticBlock(zx, r, EqualWeights(zx, r).amp);
}

// x is compared relative to its size but y absolutely, which suits real parts expected to be zero.
// The size check ends the comparison before an index can run past the shorter list.
void ExpectPoints(const std::vector<Point>& got, const std::vector<Point>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_NEAR(got[k].x, want[k].x, 1e-9 * want[k].x) << k;
    EXPECT_NEAR(got[k].y, want[k].y, tol) << k;
  }
}

struct IdealCase {
  const char* zx;
  const char* label;
  const char* title;
  bool inductor;
  // In henries or farads, as `inductor` says.
  long double value;
};

TEST_F(EstimatorTest, SyntheticTonesGiveTheIdealComponent) {
  const IdealCase cases[] = {{"2.2mH", "Lx= 2.2 mH", "Lx", true, 2.2E-3L},
                             {"470nF", "Cx= 470 nF", "Cx", false, 470E-9L}};
  for (const IdealCase& c : cases) {
    SCOPED_TRACE(c.zx);
    // Two seconds on, each part closes a window of its own; anything left over from the inductor
    // would spoil the capacitor's fit.
    now += 2000 * kMs;
    Feed(EqualBlock(c.zx, r));
    EXPECT_EQ(view.label, c.label);
    EXPECT_EQ(view.title[3], c.title);
    EXPECT_EQ(estimator.LastFit().Kind, c.inductor ? 'L' : 'C');
    EXPECT_NEAR(static_cast<double>(estimator.LastFit().Value / c.value), 1.0, 1e-9);
    std::vector<Point> re, im;
    for (int i = 0; i < 10; ++i) {
      const long double w = kTwoPi * BinFrequency(i);
      const double x = static_cast<double>(BinFrequency(i));
      // w L for the inductor and -1 / (w C) for the capacitor: at 23.4375 Hz about 0.324 Ohm and
      // -14.4 kOhm. With sizes so far apart, the loop below uses a relative tolerance.
      const double y = static_cast<double>(c.inductor ? w * c.value : -1 / (w * c.value));
      re.push_back({x, 0});
      im.push_back({x, y});
    }
    ExpectPoints(view.series[1], re, 1e-9);
    for (int s : {2, 3}) {
      ASSERT_EQ(view.series[s].size(), 10u);
      for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(view.series[s][i].y, im[i].y, 1e-9 * std::fabs(im[i].y)) << s << " " << i;
    }
  }
}

TEST_F(EstimatorTest, SwapFlagUndoesExchangedChannels) {
  Feed(EqualBlock("2.2mH", r));
  // A copy, because the next window overwrites the view's series.
  const RecordingView straight = view;
  TDataMatrix exchanged = EqualBlock("2.2mH", r);
  std::swap(exchanged[0], exchanged[1]);
  swap = true;
  now += 2000 * kMs;
  Feed(exchanged);
  EXPECT_EQ(view.label, "Lx= 2.2 mH");
  for (int s = 1; s <= 3; ++s) {
    ASSERT_EQ(view.series[s].size(), straight.series[s].size());
    for (std::size_t k = 0; k < view.series[s].size(); ++k)
      EXPECT_EQ(view.series[s][k].y, straight.series[s][k].y) << s << " " << k;
  }
}

TEST_F(EstimatorTest, WeakBinIsLeftOffThePlotsButStillFitted) {
  // Bin 4 at a hundredth of the others' weight, and a tenth of the inductance there: the fit
  // moves well off 2.2 mH although the bin is not drawn.
  Amplitudes strong = EqualWeights("2.2mH", r);
  strong.amp[4] = 0;
  Amplitudes weak{};
  // Weight goes with the square of the amplitude, so a tenth of the amplitude is a hundredth of
  // the weight. That is below the limit, which is a fiftieth of the mean: (9 + 0.01) / 10 / 50, or
  // about 0.018.
  weak.amp[4] = 0.1L * EqualWeights("0.22mH", r).amp[4];
  TDataMatrix block = SyntheticBlock("2.2mH", r, strong.amp);
  const TDataMatrix other = SyntheticBlock("0.22mH", r, weak.amp);
  // strong has no tone in bin 4 and weak has no other, so the sum holds nine tones of the 2.2 mH
  // part and one of the 0.22 mH part.
  for (int c = 0; c < 2; ++c)
    for (std::size_t n = 0; n < kN; ++n) block[c][n] += other[c][n];
  Feed(block);
  for (int s = 1; s <= 3; ++s) {
    ASSERT_EQ(view.series[s].size(), 9u) << s;
    for (const Point& p : view.series[s]) EXPECT_NE(p.x, static_cast<double>(BinFrequency(4))) << s;
  }
  // The fitted line is w L, so dividing its first point by w gives back the fitted inductance.
  const double fitted = view.series[3][0].y / (static_cast<double>(kTwoPi) * view.series[3][0].x);
  EXPECT_LT(fitted, 2.2e-3 * 0.95);
  EXPECT_GT(fitted, 0.22e-3);
}

TEST_F(EstimatorTest, BlockWithinTheSecondOnlyAccumulates) {
  Feed(EqualBlock("2.2mH", r));
  const double start = estimator.WindowStart();
  EXPECT_EQ(start, now);
  const int calls = view.calls;
  now += 999 * kMs;
  Feed(EqualBlock("470nF", r));
  EXPECT_EQ(view.calls, calls);
  EXPECT_EQ(view.label, "Lx= 2.2 mH");
  EXPECT_EQ(estimator.BlockCount(), 1);
  // Exactly a second after the start is enough to close the window. It is set from `start`, not
  // from the last `now`, so that the limit itself is tested.
  now = start + 1000 * kMs;
  Feed(EqualBlock("470nF", r));
  EXPECT_GT(view.calls, calls);
  EXPECT_EQ(view.label, "Cx= 470 nF");  // the window was reset after the first close
  EXPECT_EQ(estimator.BlockCount(), 0);
}

TEST_F(EstimatorTest, FitsOfTheWrongSignGiveAQuestionMark) {
  // A parallel resonance mid-band: inductive below, capacitive above; both fits come out < 0.
  Feed(EqualBlock("2.2mH|4.7uF", r));
  EXPECT_EQ(view.label, "Lx, Cx= ?");
  EXPECT_EQ(view.title[3], " ");
  EXPECT_EQ(estimator.LastFit().Kind, 0);
  // Without an accepted fit there is no line to draw, but the ten measured bins are still shown.
  // The resonance is at 1 / (2 pi sqrt(2.2 mH * 4.7 uF)), about 1565 Hz, well inside the band.
  EXPECT_TRUE(view.series[3].empty());
  EXPECT_EQ(view.series[1].size(), 10u);
  EXPECT_EQ(view.series[2].size(), 10u);
}

TEST_F(EstimatorTest, ZeroDivisorsNeverReachTheView) {
  struct Case {
    const char* name;
    bool identical;  // both channels carry the same signal
    long double r;
    std::uint32_t rate, size;
    std::size_t points;
    const char* label;
  };
  // Each row upsets one divisor. Identical channels make a - b, and with it every weight, zero.
  // The tiny R is not zero, but in an 80-bit long double its reciprocal overflows.
  const Case cases[] = {
      {"identical channels", true, 10, 48000, kN, 0, "Lx, Cx= ?"},
      {"R = 0", false, 0, 48000, kN, 0, "Lx, Cx= ?"},
      {"rate 0", false, 10, 0, kN, 0, "Lx, Cx= ?"},
      {"block size 0", false, 10, 48000, 0, 0, "Lx, Cx= ?"},
      {"R tiny", false, 1E-4940L, 48000, kN, 0, "Lx, Cx= ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r = c.r;
    rate = c.rate;
    blockSize = c.size;
    // Built with 10 Ohm whatever the row's R: EqualWeights divides by |h|, which is zero at R = 0.
    TDataMatrix block = EqualBlock("2.2mH", 10);
    if (c.identical) block[1] = block[0];
    now += 2000 * kMs;
    Feed(block);
    EXPECT_EQ(view.label, c.label);
    EXPECT_EQ(view.title[3], " ");
    for (int s = 1; s <= 3; ++s) EXPECT_EQ(view.series[s].size(), c.points) << s;
  }
}

TEST_F(EstimatorTest, BinWithoutSignalIsLeftOut) {
  Amplitudes a = EqualWeights("2.2mH", r);
  // With no tone in it, bin 7 carries only rounding noise. Unlike the weak bin above it must not
  // move the fit either, so the label stays at 2.2 mH.
  a.amp[7] = 0;
  Feed(SyntheticBlock("2.2mH", r, a.amp));
  EXPECT_EQ(view.label, "Lx= 2.2 mH");
  EXPECT_EQ(view.series[1].size(), 9u);
  EXPECT_EQ(view.series[3].size(), 9u);
}

TEST_F(EstimatorTest, TheWindowResultHoldsWhatTheViewShowsAndTheReadingItGets) {
  struct ReadingView : RecordingView {
    reading::Reading last;
    int readings = 0;
    void ShowReading(const reading::Reading& r) override {
      ++readings;
      last = r;
    }
  } shown;
  // The swap callback, the first one, is left empty, and the channels are expected to count as
  // straight.
  TImpedanceEstimator e(&shown,
                        {{},
                         [] { return 10.0L; },
                         [] { return 48000u; },
                         [] { return static_cast<std::uint32_t>(kN); }},
                        [this] { return now; });
  TDataMatrix block = EqualBlock("1mH+2R", 10);
  // Copied before MeasureBlock gets the block, because the second half of the test needs the raw
  // samples.
  TDataMatrix copy = block;
  e.MeasureBlock(block);
  EXPECT_EQ(shown.readings, 1);
  EXPECT_EQ(e.LastReading().model, reading::Model::SeriesRL);
  EXPECT_EQ(shown.last.MainLine(), e.LastReading().MainLine());

  // The same block through the accumulator and the pure close gives the points shown.
  four1(copy[0].data(), kN / 2, +1);
  four1(copy[1].data(), kN / 2, +1);
  std::vector<std::size_t> list;
  for (int i = 0; i < 10; ++i) list.push_back(std::size_t{1} << i);
  bins::Accumulator acc(list);
  acc.Add(copy[0], copy[1]);
  // The same samples, R, rate and size as in the estimator, so the results are compared exactly.
  const TEstimatorWindow w = CloseEstimatorWindow(acc, 10, 48000, kN);
  EXPECT_EQ(w.Fit.Kind, 'L');
  EXPECT_EQ(w.Fit.Value, e.LastFit().Value);
  // k moves on only for plotted bins, in step with the points in the view; the last check shows
  // that the view drew no more than these.
  std::size_t k = 0;
  for (const TEstimatorBin& bin : w.Bins) {
    if (!bin.Plotted) continue;
    ASSERT_LT(k, shown.series[1].size());
    EXPECT_EQ(shown.series[1][k].x, static_cast<double>(bin.Frequency));
    EXPECT_EQ(shown.series[1][k].y, static_cast<double>(bin.Mean.z.re));
    EXPECT_EQ(shown.series[2][k].y, static_cast<double>(bin.Mean.z.im));
    ++k;
  }
  EXPECT_EQ(k, shown.series[1].size());
}

TEST_F(EstimatorTest, UnsuitableBlocksAreLeftAlone) {
  TDataMatrix one(1, TDataVector(kN, 0.1L));
  TDataMatrix shortBlock(2, TDataVector(1024, 0.1L));
  TDataMatrix uneven{TDataVector(kN, 0.1L), TDataVector(kN / 2, 0.1L)};
  TDataMatrix odd(2, TDataVector(3000, 0.1L));
  // One channel only, half the block size, channels of unequal length, and a length that is not a
  // power of two.
  for (TDataMatrix* b : {&one, &shortBlock, &uneven, &odd}) {
    const TDataMatrix before = *b;
    // The return value is 0 for good blocks too, so it is the unchanged samples and the silent
    // view that show the refusal.
    EXPECT_EQ(estimator.MeasureBlock(*b), 0);
    EXPECT_EQ(*b, before);
  }
  EXPECT_EQ(view.calls, 0);
  EXPECT_EQ(estimator.BlockCount(), 0);
}

}  // namespace

namespace {

TEST_F(EstimatorTest, ARunsFirstWindowBeginsWithItsFirstBlockAndHoldsAFullSecond) {
  Feed(EqualBlock("2.2mH", r));  // closes the window that was open before the run
  const int calls = view.calls;
  estimator.ResetBlockCount();
  // In days, like `now`: 2048 / 48000 s is about 42.67 ms.
  const double block = static_cast<double>(kN) / rate * 1000 * kMs;
  // Blocks arrive as they are recorded: the first one a block's length after the run began.
  int blocks = 0;
  // The limit of 100 ends the loop if no window closes. 23 blocks reach only 981 ms; a window that
  // began at the first block's arrival would take 25 blocks.
  for (; blocks < 100 && view.calls == calls; ++blocks) {
    now += block;
    Feed(EqualBlock("470nF", r));
  }
  // 1000 ms of 2048-frame blocks at 48000 Hz: the 24th block ends 1024 ms after the first began.
  EXPECT_EQ(blocks, 24);
  EXPECT_EQ(view.label, "Cx= 470 nF");
  // The window closed before the run still counts, so ResetBlockCount leaves this total alone.
  EXPECT_EQ(estimator.WindowsClosed(), 2);
}

}  // namespace
