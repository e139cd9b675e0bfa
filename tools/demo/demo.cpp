// varnel-demo [Zx]: plays the measurement period into an exact model of the fixture (Zx, default
// 2.2 mH, in series with R = 10 ohm at 48000 Hz), runs the estimator over a few captured blocks
// and prints the result label and the impedance at the ten test frequencies.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/circuit.h"
#include "engine/uEstimator.h"
#include "output/uSynthesis.h"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr long double kR = 10;
// One millisecond as a fraction of a day (86400000 ms), so the simulated clock below counts in
// days.
constexpr double kMs = 1.0 / 86400000.0;

std::string Latin1ToUtf8(const std::string& text) {
  std::string out;
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
  // the ASCII test unchanged.
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // The top two bits go into the lead byte and the low six into the next: 0xB5 becomes 0xC2
      // 0xB5.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct Point {
  double f, y;
};

class TextView : public IEstimatorView {
 public:
  // Indexed directly by the estimator's series number, so that must stay within 0 to 3; main reads
  // 1 as the real part and 2 as the imaginary part.
  std::vector<Point> series[4];
  std::string label;
  void ClearSeries(int s) override { series[s].clear(); }
  void AddPoint(int s, double x, double y) override { series[s].push_back({x, y}); }
  void SetSeriesTitle(int, const std::string&) override {}
  void SetResultText(const std::string& t) override { label = t; }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string text = argc > 1 ? argv[1] : "2.2mH";
  std::string error;
  const std::optional<circuit::Element> zx = circuit::Parse(text, &error);
  if (!zx) {
    std::fprintf(stderr, "varnel-demo: %s: %s\n", text.c_str(), error.c_str());
    return 2;
  }

  TDataMatrix period;
  std::uint32_t length = 0;
  MultiSinPeriod(kRate, 1, 9, 1, 1024, period, length);
  std::vector<long double> top, node;
  circuit::PeriodicResponse(period[0], kRate, [&](long double f) {
    return circuit::Divider(*zx, kR, 0, f).top;
  }, top);
  circuit::PeriodicResponse(period[0], kRate, [&](long double f) {
    return circuit::Divider(*zx, kR, 0, f).node;
  }, node);

  // Simulated time: the first block closes a window at once, the next four make one window.
  TextView view;
  double now = 0.5;
  // The clock and length are captured by reference, so the estimator sees each new value of now;
  // both must outlive it.
  TImpedanceEstimator estimator(&view, {[] { return false; }, [] { return kR; },
                                        [] { return kRate; }, [&] { return length; }},
                                [&] { return now; });
  const std::size_t offsets[] = {0, 700, 1400, 333, 1999};
  for (int b = 0; b < 5; ++b) {
    TDataMatrix block(2, TDataVector(length));
    for (std::size_t n = 0; n < length; ++n) {
      // Each block starts at another point of the period and wraps round. Both channels share the
      // offset, which keeps the phase between them.
      block[0][n] = top[(offsets[b] + n) % length];
      block[1][n] = node[(offsets[b] + n) % length];
    }
    // Set before the block is handed over: block 4 comes 1000 ms after block 0.
    now = 0.5 + (b == 0 ? 0 : 250 * b) * kMs;
    estimator.MeasureBlock(block);
  }

  std::printf("Zx = %s, R = 10 ohm, %u Hz, blocks of %u frames\n",
              circuit::ToText(*zx).c_str(), kRate, length);
  std::printf("%s\n\n", Latin1ToUtf8(view.label).c_str());
  std::printf("%12s %14s %14s %14s %14s\n", "f / Hz", "Re Zx / ohm", "Im Zx / ohm",
              "true Re", "true Im");
  // Counts plotted points separately from bins, because a weak bin leaves no point.
  std::size_t next = 0;
  for (int i = 0; i < TImpedanceEstimator::kBinCount; ++i) {
    const double f = static_cast<double>((1 << i) * static_cast<long double>(kRate) / length);
    const circuit::Complex z = circuit::Impedance(*zx, f);
    // The match is exact, so f must be computed just as the estimator does it; a point that never
    // matches would hold next back and mark every later bin weak.
    if (next < view.series[1].size() && view.series[1][next].f == f) {
      std::printf("%12.4f %14.6f %14.6f %14.6f %14.6f\n", f, view.series[1][next].y,
                  view.series[2][next].y, static_cast<double>(z.real()),
                  static_cast<double>(z.imag()));
      ++next;
    } else {
      // Width 29 spans the two 14-character columns and the space between them.
      std::printf("%12.4f %29s %14.6f %14.6f\n", f, "(weak bin, not plotted)",
                  static_cast<double>(z.real()), static_cast<double>(z.imag()));
    }
  }
  return 0;
}
