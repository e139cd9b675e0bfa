#include "engine/curve_stimulus.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "engine/circuit.h"
#include "engine/real_fft.h"

namespace curve {

namespace {

constexpr long double kPi = 3.141592653589793238L;
constexpr long double kLevel = 0.45L;
constexpr std::uint32_t kMinPeriod = 2048;
constexpr std::uint32_t kMaxPeriod = 1u << 20;
constexpr int kRefineRounds = 30;
constexpr int kPatience = 5;  // rounds without a better period before the descent gives up
constexpr double kFirstNorm = 4, kLastNorm = 64;
constexpr long double kStep = 0.15L;  // radians, for the tone with the steepest gradient

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Schroeder's rule read as a sweep: every tone gets an equal share of the period, the tones
// pass one after the other, and each phase is minus the integral of the passing time over
// frequency. On a uniform grid this is the classic -pi k^2 / K.
std::vector<long double> SweepPhases(const std::vector<std::size_t>& bins) {
  const std::size_t count = bins.size();
  std::vector<long double> phases(count, 0.0L);
  for (std::size_t k = 1; k < count; ++k) {
    const long double passing = (static_cast<long double>(k) - 0.5L) / count;
    phases[k] = phases[k - 1] - 2 * kPi * static_cast<long double>(bins[k] - bins[k - 1]) * passing;
  }
  return phases;
}

long double Peak(const TDataVector& x) {
  long double peak = 0;
  for (long double v : x) peak = std::max(peak, std::fabs(v));
  return peak;
}

// Equal tones of amplitude 1 with the given phases, in double: the descent's own period.
void Tones(fft::RealPlan<double>& plan, const std::vector<std::size_t>& bins,
           const std::vector<long double>& phases, std::vector<std::complex<double>>& spectrum,
           std::vector<double>& x) {
  std::fill(spectrum.begin(), spectrum.end(), std::complex<double>(0));
  for (std::size_t k = 0; k < bins.size(); ++k)
    spectrum[bins[k]] = std::polar(1.0, static_cast<double>(phases[k]));
  plan.Inverse(spectrum.data(), x.data());
}

double Crest(const std::vector<double>& x) {
  double peak = 0, sum = 0;
  for (double v : x) {
    const double a = v < 0 ? -v : v;
    if (a > peak) peak = a;
    sum += v * v;
  }
  return sum > 0 ? peak / std::sqrt(sum / x.size()) : 0;
}

// Descends on the p-norm of the period, which tends to its peak as p grows: the gradient of
// sum |x/rms|^p over tone k's phase is the imaginary part of a product with the transform of
// the weighted period at the tone's bin, so each step costs two real transforms (in double: the
// phases need no more). p rises from 4 to 64 as the phases settle; the best period seen is
// kept, and the descent ends once five rounds in a row bring nothing better.
std::vector<long double> Refine(std::uint32_t period, const std::vector<std::size_t>& bins,
                                std::vector<long double> phases) {
  fft::RealPlan<double>& plan = fft::PlanFor<double>(period);
  std::vector<std::complex<double>> spectrum(period / 2 + 1);
  std::vector<double> x(period), weighted(period);
  Tones(plan, bins, phases, spectrum, x);
  // The inverse is not normalised: tones of amplitude 1 over an rms of sqrt(K / 2).
  const double rms = std::sqrt(bins.size() / 2.0) * 2;
  double best = Crest(x);
  std::vector<long double> bestPhases = phases;
  double p = kFirstNorm;
  std::vector<long double> gradient(bins.size());
  int sinceBest = 0;
  for (int round = 0; round < kRefineRounds; ++round) {
    for (std::uint32_t n = 0; n < period; ++n) {
      const double u = x[n] / rms;
      weighted[n] = std::copysign(std::pow(std::fabs(u), p - 1), u);
    }
    plan.Forward(weighted.data(), spectrum.data());
    long double largest = 0;
    for (std::size_t k = 0; k < bins.size(); ++k) {
      const std::complex<long double> w(spectrum[bins[k]].real(), spectrum[bins[k]].imag());
      gradient[k] = -(std::polar(1.0L, phases[k]) * std::conj(w)).imag();
      largest = std::max(largest, std::fabs(gradient[k]));
    }
    if (!(largest > 0) || !std::isfinite(largest)) break;
    for (std::size_t k = 0; k < bins.size(); ++k) phases[k] -= kStep * gradient[k] / largest;
    Tones(plan, bins, phases, spectrum, x);
    const double crest = Crest(x);
    if (crest < best) {
      best = crest;
      bestPhases = phases;
      sinceBest = 0;
    } else if (++sinceBest == kPatience) {
      break;
    }
    if (round % 5 == 4) p = std::min(p * 1.6, kLastNorm);
  }
  return bestPhases;
}

}  // namespace

long double Stimulus::Frequency(std::size_t tone) const {
  return static_cast<long double>(bins[tone]) * sampleRate / period;
}

long double CrestFactor(const TDataVector& samples) {
  long double sum = 0;
  for (long double v : samples) sum += v * v;
  if (samples.empty() || sum == 0) return 0;
  return Peak(samples) / std::sqrt(sum / samples.size());
}

TDataVector TonesPeriod(std::uint32_t period, const std::vector<std::size_t>& bins,
                        const std::vector<long double>& phases) {
  std::vector<circuit::Complex> spectrum(period / 2 + 1);
  const long double half = period / 2.0L;
  for (std::size_t k = 0; k < bins.size(); ++k) spectrum[bins[k]] = std::polar(half, phases[k]);
  TDataVector x;
  circuit::Synthesise(spectrum, period, x);
  return x;
}

std::string LowestFrequencyText() {
  return "the lowest frequency must be at least 5 Hz: a sound card's inputs are AC-coupled and "
         "pass next to nothing below a few hertz";
}

bool MakeStimulus(const StimulusRequest& request, Stimulus& out, std::string* error) {
  const long double rate = request.sampleRate;
  const int n = request.perOctave;
  if (request.sampleRate == 0) return Fail(error, "no sampling rate");
  if (n != 3 && n != 6 && n != 12 && n != 24)
    return Fail(error, "the resolution must be 1/3, 1/6, 1/12 or 1/24 octave");
  const long double to = request.to > 0 ? request.to : 0.45L * rate;
  if (!(request.from > 0) || !std::isfinite(request.from) || !std::isfinite(to))
    return Fail(error, "the lowest frequency must be positive");
  if (request.from < kLowestFrequency) return Fail(error, LowestFrequencyText());
  if (to >= rate / 2) return Fail(error, "the highest frequency must lie below half the rate");
  if (request.from >= to) return Fail(error, "the lowest frequency must lie below the highest");

  // Neighbours at the low end are closest: one bin apart there keeps every pair apart.
  const long double ratio = std::pow(2.0L, 1.0L / n);
  const long double needed = rate / (request.from * (ratio - 1));
  std::uint32_t period = kMinPeriod;
  while (period < needed && period < kMaxPeriod) period *= 2;
  if (period < needed)
    return Fail(error, "the lowest frequency is too low for this resolution at this rate");

  Stimulus s;
  s.sampleRate = request.sampleRate;
  s.period = period;
  for (int k = 0;; ++k) {
    const long double f = request.from * std::pow(ratio, static_cast<long double>(k));
    if (f > to * (1 + 1E-12L)) break;
    const auto bin = static_cast<std::size_t>(std::llrint(f * period / rate));
    if (bin >= 1 && bin < period / 2 && (s.bins.empty() || bin > s.bins.back()))
      s.bins.push_back(bin);
  }
  if (s.bins.size() < 2) return Fail(error, "the range holds fewer than two tones");

  s.samples = TonesPeriod(period, s.bins, Refine(period, s.bins, SweepPhases(s.bins)));
  const long double peak = Peak(s.samples);
  s.amplitude = kLevel / peak;
  for (long double& v : s.samples) v *= s.amplitude;
  s.crestFactor = CrestFactor(s.samples);
  out = std::move(s);
  return true;
}

}  // namespace curve
