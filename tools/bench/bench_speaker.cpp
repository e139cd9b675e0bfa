// The loudspeaker part of the benchmark report: drivers with lossy voice coils measured on the
// simulated card (the coil model the fit chooses against a pure Le), and how often the
// uncertainties cover the truth over many noisy fits.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/circuit.h"
#include "engine/curve_stimulus_cache.h"
#include "engine/speaker_fit.h"
#include "platform/drivers/sim/sim.h"
#include "tools/bench/bench_curve.h"
#include "tools/cli/cli_curve.h"
#include "tools/cli/cli_options.h"

namespace {

// One driver for LossyCoils: the label it prints and the text handed to --fixture. The drivers
// share their Fs, Qms and Qes because the errors are taken against a single truth table there; a
// row with other values would need its own truth.
struct TLossy {
  const char* Name;
  const char* Fixture;  // Re=5.6, Fs=38, Qms=4.5, Qes=0.42 and a lossy coil
};

const TLossy kLossy[] = {
    {"semi-inductance", "speaker(Re=5.6,Le=0.25mH,Fs=38,Qms=4.5,Qes=0.42,L2=0.5mH,R2=2)"},
    {"strong semi-inductance", "speaker(Re=5.6,Le=0.25mH,Fs=38,Qms=4.5,Qes=0.42,L2=1.2mH,R2=6)"},
    {"K (jw)^n", "speaker(Re=5.6,Le=0,Fs=38,Qms=4.5,Qes=0.42,K=0.009,n=0.7)"},
};

// Runs the speaker command in-process on the simulator and parses what it prints. The exit code is
// not looked at: output that is no valid JSON gives an empty object, which LossyCoils reports as
// "no parameters".
QJsonObject SpeakerJson(const char* Fixture, const char* Coil, bool Typical) {
  sim::Config C = Typical ? sim::TypicalConfig() : sim::Config();
  C.clock = sim::ClockMode::FreeRunning;
  sim::UseSimulatorOnly(C);
  TCliOptions O;
  std::string Error;
  ParseCommandLine({"speaker", "--sim", "--fixture", Fixture, "--coil", Coil, "--json"}, O, Error);
  std::ostringstream Out;
  RunCurve(O, Out, [](const std::string&, bool) {});
  return QJsonDocument::fromJson(QByteArray::fromStdString(Out.str())).object();
}

void LossyCoils(bool Typical) {
  std::printf(
      "Lossy voice coils on the simulated card (%s, R = 10 ohm, 1/12 octave, one window;\n"
      "truth Fs 38, Qms 4.5, Qes 0.42, Qts 0.384), the chosen coil model against a pure Le:\n",
      Typical ? "typical profile" : "default converters");
  // The order matches Names below. Qts follows from the other two: 4.5 * 0.42 / (4.5 + 0.42) =
  // 1.89 / 4.92 = 0.384.
  const double Truth[] = {38, 4.5, 0.42, 4.5 * 0.42 / 4.92};
  const char* const Names[] = {"Fs", "Qms", "Qes", "Qts"};
  for (const TLossy& D : kLossy) {
    std::printf("  %s (%s):\n", D.Name, D.Fixture);
    for (const char* Coil : {"auto", "le"}) {
      const QJsonArray Runs = SpeakerJson(D.Fixture, Coil, Typical)["runs"].toArray();
      // Only the first run is read, since no added mass or box is asked for. The empty object lets
      // the test below handle a report without runs like one whose fit failed, where "parameters"
      // is null.
      const QJsonObject Run = Runs.isEmpty() ? QJsonObject() : Runs[0].toObject();
      if (!Run["parameters"].isObject()) {
        std::printf("    --coil %-5s no parameters\n", Coil);
        continue;
      }
      const QJsonObject P = Run["parameters"].toObject();
      std::printf("    --coil %-5s -> %-5s residual %7.4f %%%s\n", Coil,
                  Run["coil"].toString().toLatin1().constData(),
                  100 * Run["residual"]["rms_relative"].toDouble(),
                  Run["warning"].isString() ? "  (warned)" : "");
      // The error is shown in percent and in units of the fit's own uncertainty: Fs = 38.19 with u
      // = 0.05 gives +0.500 % and +3.8 u. Where u is 0 the last column prints 0.0 instead of
      // dividing by it.
      for (int k = 0; k < 4; ++k) {
        const double Got = P[Names[k]]["value"].toDouble(), U = P[Names[k]]["u"].toDouble();
        std::printf("      %-3s %10.5g  error %+8.3f %%  = %+7.1f u\n", Names[k], Got,
                    100 * (Got / Truth[k] - 1), U > 0 ? (Got - Truth[k]) / U : 0.0);
      }
    }
  }
  std::printf("\n");
}

// Fits of synthetic curves whose tones are the means of a few noisy blocks, each with the
// standard error of that mean: the share of fits whose value lies within 2 u of the truth.
void Coverage() {
  constexpr int kFits = 60;
  curve::Stimulus S;
  // Only the tone frequencies of this stimulus are used; the impedances are computed, so no card
  // takes part.
  curve::SharedStimuli().Get({48000, 12, 10, 0}, S);
  std::printf(
      "Coverage of the fitted uncertainties (%d fits of synthetic 1/12-octave curves, noise\n"
      "0.3 %% of |Z| per block; the share of fits within 2 u of the truth, ideal 95 %%):\n",
      kFits);
  std::printf("  %-28s %6s %6s %6s %6s %6s %6s\n", "driver, blocks per tone", "Fs", "Qms", "Qes",
              "Qts", "Re", "Le");
  const char* const Drivers[] = {"speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)",
                                 "speaker(Re=5.6,Le=0.25mH,Fs=38,Qms=4.5,Qes=0.42,L2=0.5mH,R2=2)"};
  for (const char* Driver : Drivers) {
    // Both strings must parse, since the optional is dereferenced directly; a driver added above
    // has to meet that too.
    const circuit::Element E = *circuit::Parse(Driver);
    const speaker::Parameters T = E.driver;
    // The order has to match the header printed above and V below. Qts is derived: 3.1 * 0.45 /
    // 3.55 = 0.393 for the first driver.
    const double Truth[] = {
        static_cast<double>(T.fs),  static_cast<double>(T.qms),
        static_cast<double>(T.qes), static_cast<double>(T.qms * T.qes / (T.qms + T.qes)),
        static_cast<double>(T.re),  static_cast<double>(T.le)};
    // Two is the lowest count that works here, because the variance below divides by Blocks - 1.
    for (int Blocks : {2, 8}) {
      // The fixed seed makes the table repeatable, and starting it anew gives both drivers the
      // same noise sequence for a given block count.
      std::mt19937 Random(7);
      std::normal_distribution<double> Gauss(0, 1);
      int Within[6] = {};
      for (int i = 0; i < kFits; ++i) {
        curve::Curve C;
        for (std::size_t k = 0; k < S.bins.size(); ++k) {
          curve::Point P;
          P.f = S.Frequency(k);
          const curve::Complex Z = circuit::Impedance(E, P.f);
          // The noise goes on the real and the imaginary part separately: |Z| = 6 ohm puts 0.018
          // ohm on each.
          const double Sigma = 3e-3 * static_cast<double>(std::abs(Z));
          std::vector<curve::Complex> Draws;
          curve::Complex Mean;
          for (int b = 0; b < Blocks; ++b) {
            Draws.push_back(Z + curve::Complex(Sigma * Gauss(Random), Sigma * Gauss(Random)));
            Mean += Draws.back() / static_cast<long double>(Blocks);
          }
          long double Rr = 0, Ii = 0;
          for (const curve::Complex& D : Draws) {
            Rr += std::norm(D.real() - Mean.real());
            Ii += std::norm(D.imag() - Mean.imag());
          }
          P.z = Mean;
          // The sample variance divided by Blocks once more is the variance of the mean. Two
          // blocks at 6.01 and 6.03 give Rr = 0.0002 and uRe = sqrt(0.0002 / 1 / 2) = 0.01.
          P.uRe = std::sqrt(Rr / (Blocks - 1) / Blocks);
          P.uIm = std::sqrt(Ii / (Blocks - 1) / Blocks);
          C.push_back(P);
        }
        speaker::FitOptions O;
        O.blocks = Blocks;
        const speaker::FitResult R = speaker::FitCurve(C, O);
        const speaker::Value V[] = {R.fs, R.qms, R.qes, R.qts, R.re, R.le};
        // A failed fit counts as a miss for all six values, since the divisor stays kFits: 57 hits
        // of 60 print as 95 %.
        for (int j = 0; j < 6; ++j)
          Within[j] += R.ok && std::fabs(static_cast<double>(V[j].value) - Truth[j]) <
                                   2 * static_cast<double>(V[j].uncertainty);
      }
      // Skips the eight characters of "speaker(" and cuts the rest to the column, so the first
      // driver shows as "Re=6.2,Le=0.35mH,Fs=42".
      std::printf("  %-22.22s, %d   ", Driver + 8, Blocks);
      for (int j = 0; j < 6; ++j) std::printf(" %5.0f%%", 100.0 * Within[j] / kFits);
      std::printf("\n");
    }
  }
  std::printf("\n");
}

}  // namespace

void SpeakerReport() {
  LossyCoils(false);
  LossyCoils(true);
  Coverage();
}
