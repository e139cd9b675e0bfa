/*
 * Measures or loads impedance curves, saves them and, for the speaker command, fits loudspeaker
 * parameters to them. A measured session runs through RunMeasure with a TCurveMode, which keeps
 * the latest window of each run in a TSpeakerRun, sets up the second run and at the end writes the
 * files. Saved curves skip the session and are read into the same kind of list; both paths meet in
 * FitAndWrite. The free-air run has to come first and the loaded one second, because the
 * mechanical figures are computed from the runs by position.
 */
#include "tools/cli/cli_curve.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/uInstrument.h"
#include "engine/circuit.h"
#include "engine/curve_estimator.h"
#include "engine/uNumText.h"
#include "tools/cli/cli_curve_results.h"
#include "tools/cli/cli_measure.h"

namespace {

// "driver.zma" with "added mass" gives "driver-added-mass.zma".
std::string Suffixed(const std::string& Path, const std::string& Run) {
  // Spaces in the run's name become dashes, so the new file name needs no quoting on that account.
  std::string Tag = Run;
  for (char& c : Tag)
    if (c == ' ') c = '-';
  const std::size_t Slash = Path.find_last_of('/');
  const std::size_t Dot = Path.find_last_of('.');
  // A dot counts as the start of an extension only behind the last slash: "out.d/driver" has none
  // and becomes "out.d/driver-added-mass", with the directory name left alone.
  const bool HasExtension = Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash);
  return HasExtension ? Path.substr(0, Dot) + "-" + Tag + Path.substr(Dot) : Path + "-" + Tag;
}

// Local time, not UTC. The 32 bytes hold the 19 characters of the format and the terminator.
std::string Now() {
  const std::time_t T = std::time(nullptr);
  char Text[32] = "";
  std::strftime(Text, sizeof Text, "%Y-%m-%d %H:%M:%S", std::localtime(&T));
  return Text;
}

// Each run's curve, the first under the names given, a second one beside it.
bool WriteRunFiles(const TCliOptions& Options, const std::vector<TSpeakerRun>& Runs,
                   const TRunDevices& Devices) {
  const TCurveOptions& Curve = Options.Curve;
  for (std::size_t k = 0; k < Runs.size(); ++k) {
    const TSpeakerRun& R = Runs[k];
    const std::vector<std::string> Comment = {"varnel-cli " + Options.CommandLine,
                                              R.Name + " run, " + std::to_string(R.Curve.Blocks) +
                                                  " blocks, 1/" + std::to_string(Curve.PerOctave) +
                                                  " octave, R = " + FloatToText(Options.R, 6) +
                                                  " Ohm, " + Now(),
                                              DevicesComment(Devices)};
    std::string Error;
    // The first run keeps exactly the path the user gave; the suffix on the second keeps it from
    // overwriting the first.
    const auto Name = [&](const std::string& Given) {
      return k == 0 ? Given : Suffixed(Given, R.Name);
    };
    // The first write that fails ends the loop with its error reported; files written before it
    // stay on disk.
    if (!Curve.Zma.empty() &&
        !curve::WriteTextFile(Name(Curve.Zma),
                              curve::ZmaText(R.Curve.Points, Comment, R.Curve.Facts), &Error))
      return ReportError(Error), false;
    if (!Curve.CsvFile.empty() &&
        !curve::WriteTextFile(Name(Curve.CsvFile),
                              curve::CsvText(R.Curve.Points, Comment, R.Curve.Facts), &Error))
      return ReportError(Error), false;
  }
  return true;
}

// The speaker command's fits of its runs, the mechanical figures of a second run, and the
// output.
int FitAndWrite(const TCliOptions& Options, std::vector<TSpeakerRun>& Runs, std::ostream& Out) {
  const TCurveOptions& Curve = Options.Curve;
  for (TSpeakerRun& R : Runs) {
    speaker::FitOptions Fit = Curve.Fit(R.Curve.Blocks);
    // The facts that came with the curve, from the instrument or from the saved file, join the
    // command line's settings before the fit starts.
    Fit.Take(R.Curve.Facts);
    R.Fit = speaker::FitCurve(R.Curve.Points, Fit);
  }
  speaker::Mechanical M;
  if (Runs.size() == 2) {
    // The options are in cm^2, grams and litres, the mechanics in SI units: 130 cm^2 becomes 0.013
    // m^2, 10 g becomes 0.01 kg and 20 L becomes 0.02 m^3.
    const long double Sd = Curve.SdCm2() * 1e-4L;
    M = Curve.AddedMass > 0
            ? speaker::FromAddedMass(Runs[0].Fit, Runs[1].Fit, Curve.AddedMass * 1e-3L, Sd,
                                     Curve.Air())
            : speaker::FromClosedBox(Runs[0].Fit, Runs[1].Fit, Curve.Box * 1e-3L, Sd, Curve.Air());
  }
  // The report is written before the exit code is chosen, so a failed fit still shows its curve
  // and the reason. A null M says that there was no second run, unlike an M whose ok is false.
  WriteSpeaker(Out, Options.Format, Runs, Runs.size() == 2 ? &M : nullptr);
  for (const TSpeakerRun& R : Runs)
    if (R.Fit.ok && R.Fit.unexplained) ReportError("warning: " + R.Name + ": " + R.Fit.warning);
  // The free-air fit decides first; a second run counts only through the mechanical figures drawn
  // from it.
  if (!Runs[0].Fit.ok) return ReportError(Runs[0].Fit.error), kExitFailure;
  if (Runs.size() == 2 && !M.ok) return ReportError(M.error), kExitFailure;
  return kExitOk;
}

// Appends a run only after the file was both read and parsed, so a failure leaves the list as it
// was. The block count, which the fit is given along with the points, comes from the file's facts.
bool ReadRun(const std::string& Path, const std::string& Name, std::vector<TSpeakerRun>& Runs) {
  std::string Text, Error;
  TSpeakerRun R{Name, {}, {}};
  if (!curve::ReadTextFile(Path, Text, &Error) ||
      !curve::ParseCurve(Text, R.Curve.Points, &Error, &R.Curve.Facts)) {
    ReportError(Path + ": " + Error);
    return false;
  }
  R.Curve.Blocks = R.Curve.Facts.blocks;
  Runs.push_back(std::move(R));
  return true;
}

// speaker --file: the saved curves fitted as if just measured.
int RunSavedCurves(const TCliOptions& Options, std::ostream& Out) {
  const TCurveOptions& Curve = Options.Curve;
  std::vector<TSpeakerRun> Runs;
  if (!ReadRun(Curve.File, "free air", Runs)) return kExitFailure;
  // CheckCurveOptions lets --file2 pass only together with a mass or a box, so "no mass" means a
  // box here.
  if (!Curve.File2.empty() &&
      !ReadRun(Curve.File2, Curve.AddedMass > 0 ? "added mass" : "closed box", Runs))
    return kExitFailure;
  return FitAndWrite(Options, Runs, Out);
}

// The curve mode of a measuring session. It owns the runs but only refers to the options, the
// output stream, the instrument and its estimator, which must all outlive it. Prepare has to
// succeed before OnWindow, which writes into the last entry of FRuns and reads through FEstimator.
// --average takes precedence over the window count: an average of 4 with 10 windows asked for
// makes runs of 4, and with neither set a run is one window.
class TCurveMode : public IMeasureMode {
 public:
  TCurveMode(const TCliOptions& Options, std::ostream& Out)
      : FOptions(Options),
        FCurve(Options.Curve),
        FOut(Out),
        FSpeaker(Options.Command == TCommand::Speaker),
        FWindowsPerRun(Options.Curve.Average > 0 ? Options.Curve.Average
                       : Options.Windows > 0     ? Options.Windows
                                                 : 1) {}

  bool Prepare(TInstrument& Instrument, std::uint32_t SampleRate) override;
  bool OnWindow(int Blocks) override;
  bool NextRun(bool Simulated, const std::string& Fixture, std::string& Next) override;
  int Finish(std::ostream& Out) override;

 private:
  bool SecondRun() const { return FSpeaker && (FCurve.AddedMass > 0 || FCurve.Box > 0); }
  bool LoadFixture(const std::string& Fixture, std::string& Next);
  void WarnOfLoading() const;

  const TCliOptions& FOptions;
  const TCurveOptions& FCurve;
  std::ostream& FOut;
  bool FSpeaker;
  int FWindowsPerRun;
  const curve::Estimator* FEstimator = nullptr;
  TInstrument* FInstrument = nullptr;
  std::vector<TSpeakerRun> FRuns;
  int FWindows = 0;  // in the current run
  // Numbers the windows that the curve command prints; WriteCurveWindow puts the CSV header in
  // front of number 1.
  int FPrinted = 0;
  std::string FError;  // a reason the runs cannot go on
  TRunDevices FDevices;
};

bool TCurveMode::Prepare(TInstrument& Instrument, std::uint32_t SampleRate) {
  // The curve mode comes first, as the estimator is fetched from the instrument once it is set. A
  // refusal leaves FRuns empty, which Finish treats as no curve.
  if (!SetCurveMode(Instrument, FCurve, SampleRate)) return false;
  FInstrument = &Instrument;
  Instrument.SetCurveAveraging(FCurve.Average > 0);
  FEstimator = Instrument.Curve();
  FDevices = DevicesOf(Instrument);
  FRuns.push_back({FSpeaker ? "free air" : "curve", {}, {}});
  return true;
}

bool TCurveMode::OnWindow(int Blocks) {
  // Each window overwrites the one before it in the same run, so the files and the fit see the
  // last one. With --average that last curve is the average over the run.
  TCurveWindow& W = FRuns.back().Curve;
  W.Index = ++FWindows;
  W.Blocks = Blocks;
  W.PerOctave = FCurve.PerOctave;
  const curve::Stimulus& S = FEstimator->GetStimulus();
  W.CrestFactor = static_cast<double>(S.crestFactor);
  W.PeriodFrames = S.period;
  W.RateHz = S.sampleRate;
  W.Points = FEstimator->LastCurve();
  W.Facts = FInstrument->CurveFacts();
  W.Devices = FDevices;
  if (!FSpeaker) {
    TCurveWindow Shown = W;
    Shown.Index = ++FPrinted;
    WriteCurveWindow(FOut, FOptions.Format, Shown);
  }
  return FWindows >= FWindowsPerRun;
}

// The simulated loudspeaker with the mass or the box of the second run.
bool TCurveMode::LoadFixture(const std::string& Fixture, std::string& Next) {
  std::optional<circuit::Element> E = circuit::Parse(Fixture);
  if (!E || E->kind != circuit::Element::Kind::Speaker) {
    FError = "the simulated card's fixture is no speaker(...) to load for the second run";
    return false;
  }
  // A mass shifts the resonance by its ratio to Mms and a box by the ratio of Vas to its volume,
  // so the fixture must state that figure. With Mms = 30 g, 10 g more lower Fs to sqrt(30 / 40) =
  // 0.866 of its value. Writing the test as !(x > 0) refuses NaN as well as zero.
  if (FCurve.AddedMass > 0) {
    if (!(E->driver.mms > 0))
      return FError = "the simulated speaker needs Mms= for an added mass", false;
    E->driver.madd = FCurve.AddedMass * 1e-3L;
  } else {
    if (!(E->driver.vas > 0))
      return FError = "the simulated speaker needs Vas= for a closed box", false;
    E->driver.vb = FCurve.Box * 1e-3L;
  }
  Next = circuit::ToText(*E);
  return true;
}

// False means that no further run follows: none was asked for, the second was already begun, or
// FError holds a reason, which Finish turns into a failure. Next carries two different things: on
// the simulated card the text of the loaded fixture, otherwise the prompt for the user.
bool TCurveMode::NextRun(bool Simulated, const std::string& Fixture, std::string& Next) {
  if (!SecondRun() || FRuns.size() >= 2 || !FError.empty()) return false;
  if (Simulated) {
    if (!LoadFixture(Fixture, Next)) return false;
  } else if (FCurve.AddedMass > 0) {
    Next = "Put the added mass of " + FloatToText(FCurve.AddedMass, 6) +
           " g on the cone, then press Enter (Ctrl-C to stop). ";
  } else {
    Next = "Mount the driver in the closed box of " + FloatToText(FCurve.Box, 6) +
           " L, then press Enter (Ctrl-C to stop). ";
  }
  // Added only after the fixture could be loaded. From here OnWindow fills the new entry, and the
  // free-air curve stays untouched.
  FRuns.push_back({FCurve.AddedMass > 0 ? "added mass" : "closed box", {}, {}});
  // Without the reset the second run would end at its first window.
  FWindows = 0;
  return true;
}

// The card's input impedance parallels R and Zx: at 47 Ohm it lifts Re, Le and Zmax by some
// 0.2 % (and Qes falls), at 100 Ohm by 0.4 %. A load step on the curve's tones corrects it, and
// so does the impedance entered with --input-impedance.
void TCurveMode::WarnOfLoading() const {
  constexpr long double kLoadingMatters = 22;  // ohm: from here the bias passes 0.1 %
  const long double R = FInstrument ? FInstrument->RefResistor() : 0;
  // Without an instrument R is 0 and this returns, so the pointer is not used below when it is
  // null.
  if (R < kLoadingMatters || FOptions.InputImpedance.known) return;
  if (FInstrument->CurveCorrected() && FInstrument->Run().CurveVector().load.measured) return;
  ReportError("warning: with R = " + FloatToText(static_cast<double>(R), 6) +
              " Ohm the card's inputs load the fixture and Re, Le, Zmax and Qes are off by 0.1 % "
              "or more; a load step on the curve's tones corrects it ('calibrate --curve --load "
              "OHM --save FILE', then --calibration FILE), or enter the card's input impedance "
              "(--input-impedance Z)");
}

int TCurveMode::Finish(std::ostream&) {
  if (!FError.empty()) return ReportError(FError), kExitFailure;
  // The last run is the one tested, so a second run that ended before its first window also ends
  // here, without a fit of the free-air curve.
  if (FRuns.empty() || FRuns.back().Curve.Points.empty()) {
    ReportError("no curve was measured");
    return kExitFailure;
  }
  if (!FSpeaker) {
    const std::vector<TSpeakerRun> Last = {FRuns.back()};
    return WriteRunFiles(FOptions, Last, FDevices) ? kExitOk : kExitFailure;
  }
  // The curves are saved before the fit, so a fit that fails still leaves files that --file can
  // load with other settings.
  if (!WriteRunFiles(FOptions, FRuns, FDevices)) return kExitFailure;
  WarnOfLoading();
  return FitAndWrite(FOptions, FRuns, FOut);
}

}  // namespace

int RunCurve(const TCliOptions& Options, std::ostream& Out, TLogEvent Log) {
  // Saved curves need no device, so this path opens no session and leaves Log unused.
  if (Options.Command == TCommand::Speaker && !Options.Curve.File.empty())
    return RunSavedCurves(Options, Out);
  TCurveMode Mode(Options, Out);
  return RunMeasure(Options, Out, std::move(Log), &Mode);
}
