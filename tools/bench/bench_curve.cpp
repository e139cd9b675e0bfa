/*
 * Times the curve estimator and whole curve measurements, and compares measured loudspeaker
 * parameters with the values they were simulated from. The commands run inside this process: a
 * simulated card is installed first, a command line is parsed into options, and RunCurve writes
 * its JSON to a string stream. The card runs freely, so the time spent computing and the time the
 * measurement would take on real hardware are reported separately. Results go to standard output
 * as tables.
 */
#include "tools/bench/bench_curve.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/circuit.h"
#include "engine/curve_estimator.h"
#include "engine/speaker_fit.h"
#include "platform/drivers/sim/sim.h"
#include "tools/cli/cli_curve.h"
#include "tools/cli/cli_options.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }

// Processor time of all threads of the process together, so it can exceed the wall time. Only the
// difference of two readings is used.
double CpuSeconds() {
  timespec T{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + 1e-9 * static_cast<double>(T.tv_nsec);
}

// Both inputs over one period of the curve's stimulus, from the exact circuit model.
TDataMatrix CurveBlock(const curve::Stimulus& S, const std::string& Zx) {
  // Zx must be a valid circuit text, since the parse result is dereferenced at once.
  const circuit::Element E = *circuit::Parse(Zx);
  TDataMatrix Block(2);
  // Channel 0 is the top of the divider and channel 1 its node. The 10 given to Divider is the
  // same value the estimator is handed in BlockCost.
  circuit::PeriodicResponse(
      S.samples, S.sampleRate, [&](long double f) { return circuit::Divider(E, 10, 1, f).top; },
      Block[0]);
  circuit::PeriodicResponse(
      S.samples, S.sampleRate, [&](long double f) { return circuit::Divider(E, 10, 1, f).node; },
      Block[1]);
  return Block;
}

void BlockCost() {
  std::printf("Curve estimate, one block of one period at 48000 Hz (transforms and every tone):\n");
  std::printf("  resolution  tones   period   real time   cost per block   share\n");
  for (int PerOctave : {3, 12, 24}) {
    curve::Stimulus S;
    const auto T0 = Clock::now();
    // A resolution for which no stimulus can be made is left out of the table.
    if (!curve::MakeStimulus({48000, PerOctave, 10, 0}, S)) continue;
    const double Design = Seconds(Clock::now() - T0);
    curve::Estimator Estimator(S, {}, [] { return 10.0L; });
    const TDataMatrix Source = CurveBlock(S, "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)");
    constexpr int Rounds = 8;
    double Cost = 0;
    for (int i = 0; i < Rounds; ++i) {
      // The copy is made before the clock starts, so only AddBlock is timed. The same estimator
      // takes all eight blocks, and the cost is their mean.
      TDataMatrix Block = Source;
      const auto T = Clock::now();
      Estimator.AddBlock(Block);
      Cost += Seconds(Clock::now() - T);
    }
    Cost /= Rounds;
    // The time one period lasts at 48000 Hz, against which the cost is set: a period of 48000
    // samples lasts 1 s, so a block costing 20 ms would have a share of 2 %.
    const double RealTime = static_cast<double>(S.period) / 48000;
    std::printf(
        "  1/%-2d        %5zu  %7u   %7.3f s   %10.1f ms   %5.2f %%  (stimulus made in %.2f s)\n",
        PerOctave, S.bins.size(), S.period, RealTime, Cost * 1e3, 100 * Cost / RealTime, Design);
  }
  std::printf("\n");
}

// The true values of a simulated loudspeaker, which Fixture writes into the circuit text and
// Parameters compares with the results. Le is in millihenries and Mms in grams.
struct TDriver {
  const char* Name;
  double Re, LeMh, Fs, Qms, Qes, MmsG;
};

// The woofer below becomes "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45,Mms=22g)".
std::string Fixture(const TDriver& D) {
  std::ostringstream S;
  S << "speaker(Re=" << D.Re << ",Le=" << D.LeMh << "mH,Fs=" << D.Fs << ",Qms=" << D.Qms
    << ",Qes=" << D.Qes << ",Mms=" << D.MmsG << "g)";
  return S.str();
}

// The speaker command in this process, with an added mass of 60 % of Mms and Sd 133 cm^2.
QJsonObject Speaker(const TDriver& D, bool Typical, double& Wall, double& Simulated) {
  sim::Config C = Typical ? sim::TypicalConfig() : sim::Config();
  C.clock = sim::ClockMode::FreeRunning;
  sim::SimCard& Card = sim::UseSimulatorOnly(C);
  TCliOptions O;
  std::string Error;
  // For the woofer the added mass is 0.6 * 22 = 13.2 g. The area of 133 must agree with Sd in
  // Parameters, which computes the true Vas from it.
  ParseCommandLine({"speaker", "--sim", "--fixture", Fixture(D), "--added-mass",
                    std::to_string(0.6 * D.MmsG), "--sd", "133", "--json"},
                   O, Error);
  std::ostringstream Out;
  const auto T0 = Clock::now();
  RunCurve(O, Out, [](const std::string&, bool) {});
  Wall = Seconds(Clock::now() - T0);
  Simulated = Card.Seconds();
  // Output that is not a JSON object gives an empty object here, which Parameters then reports as
  // having no parameters.
  return QJsonDocument::fromJson(QByteArray::fromStdString(Out.str())).object();
}

// The error is relative to the true value, which must not be zero: 6.231 for a true 6.2 prints as
// +0.500 %.
void Row(const char* Name, double Got, double Want, double U) {
  std::printf("    %-4s %12.5g  true %10.5g  error %+7.3f %%  u %.2g\n", Name, Got, Want,
              100 * (Got / Want - 1), U);
}

void Parameters(bool Typical) {
  const TDriver Drivers[] = {{"woofer", 6.2, 0.35, 42, 3.1, 0.45, 22},
                             {"midrange", 3.4, 0.08, 95, 8.5, 0.9, 6}};
  std::printf(
      "Loudspeaker parameters on the simulated card (%s, R = 10 ohm,\n"
      "calibrated with the short on the curve's tones, 1/12 octave, free air then an added\n"
      "mass of 60 %% of Mms, Sd 133 cm2):\n",
      Typical ? "typical profile" : "default converters");
  for (const TDriver& D : Drivers) {
    double Wall = 0, Simulated = 0;
    const QJsonObject R = Speaker(D, Typical, Wall, Simulated);
    const QJsonArray Runs = R["runs"].toArray();
    // Both runs, free air and added mass, must be there; otherwise the driver is skipped with a
    // note and the next one is tried.
    if (Runs.size() != 2 || !Runs[0]["parameters"].isObject()) {
      std::printf("  %s: no parameters\n", D.Name);
      continue;
    }
    const QJsonObject P = Runs[0]["parameters"].toObject();
    // A missing key reads as 0, so its row shows an error of -100 % instead of stopping the
    // report.
    const auto Get = [&](const char* K) { return P[K]["value"].toDouble(); };
    const auto U = [&](const char* K) { return P[K]["u"].toDouble(); };
    std::printf("  %s (%s):\n", D.Name, Fixture(D).c_str());
    Row("Re", Get("Re"), D.Re, U("Re"));
    Row("Le", Get("Le"), D.LeMh, U("Le"));
    Row("Fs", Get("Fs"), D.Fs, U("Fs"));
    Row("Qms", Get("Qms"), D.Qms, U("Qms"));
    Row("Qes", Get("Qes"), D.Qes, U("Qes"));
    // Qts is no field of TDriver and follows from the other two: for the woofer 3.1 * 0.45 / 3.55
    // = 0.393.
    Row("Qts", Get("Qts"), D.Qms * D.Qes / (D.Qms + D.Qes), U("Qts"));
    const double Ws = 6.283185307179586 * D.Fs, Sd = 133e-4;
    const speaker::Air Air;
    const double RhoC2 = static_cast<double>(Air.Density() * Air.SoundSpeed() * Air.SoundSpeed());
    // Vas is RhoC2 * Sd^2 times the compliance 1 / (Ws^2 * Mms), about 0.65 mm/N for the woofer.
    // The factor 1e-3 turns grams into kilograms and the last 1e3 cubic metres into litres.
    const double Vas = RhoC2 * Sd * Sd / (Ws * Ws * D.MmsG * 1e-3) * 1e3;
    const QJsonObject M = R["mechanical"].toObject();
    Row("Vas", M["Vas"]["value"].toDouble(), Vas, M["Vas"]["u"].toDouble());
    Row("Mms", M["Mms"]["value"].toDouble(), D.MmsG, M["Mms"]["u"].toDouble());
    std::printf(
        "    both runs with calibration: %.2f s wall on the free-running card, %.1f s "
        "of simulated (real) time\n",
        Wall, Simulated);
  }
  std::printf("\n");
}

void FirstCurve() {
  std::printf(
      "Time to a first full curve (calibration, then one window, stimulus included), simulated "
      "card:\n");
  for (const char* Resolution : {"1/3", "1/12", "1/24"}) {
    sim::Config C;
    C.clock = sim::ClockMode::FreeRunning;
    // The card is set up again for each resolution, and its seconds are read after the run.
    sim::SimCard& Card = sim::UseSimulatorOnly(C);
    TCliOptions O;
    std::string Error;
    ParseCommandLine(
        {"curve", "--sim", "--fixture", "100mH|10nF", "--resolution", Resolution, "--json"}, O,
        Error);
    // The JSON is collected but not used; only the exit code and the times are printed.
    std::ostringstream Out;
    const auto T0 = Clock::now();
    const double Cpu0 = CpuSeconds();
    const int Code = RunCurve(O, Out, [](const std::string&, bool) {});
    std::printf("  %-5s  %s  %6.2f s wall, %6.2f s CPU (free-running), %5.1f s in real time\n",
                Resolution, Code == 0 ? "done  " : "failed", Seconds(Clock::now() - T0),
                CpuSeconds() - Cpu0, Card.Seconds());
  }
  std::printf("\n");
}

}  // namespace

void CurveSpeedReport() {
  BlockCost();
  FirstCurve();
  SpeakerReport();
}

void CurveAccuracyReport() {
  Parameters(false);
  Parameters(true);
}
