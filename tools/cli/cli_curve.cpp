#include "tools/cli/cli_curve.h"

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

class TCurveMode : public IMeasureMode {
 public:
  TCurveMode(const TCliOptions& Options, std::ostream& Out)
      : FOptions(Options),
        FCurve(Options.Curve),
        FOut(Out),
        FSpeaker(Options.Command == TCommand::Speaker),
        FWindowsPerRun(Options.Windows > 0 ? Options.Windows : 1) {}

  bool Prepare(TInstrument& Instrument, std::uint32_t SampleRate) override;
  bool OnWindow(int Blocks) override;
  bool NextRun(bool Simulated, const std::string& Fixture, std::string& Next) override;
  int Finish(std::ostream& Out) override;

 private:
  bool SecondRun() const { return FSpeaker && (FCurve.AddedMass > 0 || FCurve.Box > 0); }
  bool LoadFixture(const std::string& Fixture, std::string& Next);
  bool WriteFiles(const curve::Curve& Points);

  const TCliOptions& FOptions;
  const TCurveOptions& FCurve;
  std::ostream& FOut;
  bool FSpeaker;
  int FWindowsPerRun;
  const curve::Estimator* FEstimator = nullptr;
  std::vector<TSpeakerRun> FRuns;
  int FWindows = 0;  // in the current run
  int FPrinted = 0;
  std::string FError;  // a reason the runs cannot go on
  TRunDevices FDevices;
};

bool TCurveMode::Prepare(TInstrument& Instrument, std::uint32_t SampleRate) {
  if (!SetCurveMode(Instrument, FCurve, SampleRate)) return false;
  FEstimator = Instrument.Curve();
  FDevices = DevicesOf(Instrument);
  FRuns.push_back({FSpeaker ? "free air" : "curve", {}, {}});
  return true;
}

bool TCurveMode::OnWindow(int Blocks) {
  TCurveWindow& W = FRuns.back().Curve;
  W.Index = ++FWindows;
  W.Blocks = Blocks;
  W.PerOctave = FCurve.PerOctave;
  W.CrestFactor = static_cast<double>(FEstimator->GetStimulus().crestFactor);
  W.Points = FEstimator->LastCurve();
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
  FRuns.push_back({FCurve.AddedMass > 0 ? "added mass" : "closed box", {}, {}});
  FWindows = 0;
  return true;
}

bool TCurveMode::WriteFiles(const curve::Curve& Points) {
  std::string Error;
  const std::vector<std::string> Comment = {
      "varnel-cli curve, 1/" + std::to_string(FCurve.PerOctave) +
          " octave, R = " + FloatToText(FOptions.R, 6) + " Ohm",
      DevicesComment(FDevices)};
  if (!FCurve.Zma.empty() &&
      !curve::WriteTextFile(FCurve.Zma, curve::ZmaText(Points, Comment), &Error))
    return ReportError(Error), false;
  if (!FCurve.CsvFile.empty() &&
      !curve::WriteTextFile(FCurve.CsvFile, curve::CsvText(Points), &Error))
    return ReportError(Error), false;
  return true;
}

int TCurveMode::Finish(std::ostream&) {
  if (!FError.empty()) return ReportError(FError), kExitFailure;
  if (FRuns.empty() || FRuns.back().Curve.Points.empty()) {
    ReportError("no curve was measured");
    return kExitFailure;
  }
  if (!WriteFiles(FRuns.back().Curve.Points)) return kExitFailure;
  if (!FSpeaker) return kExitOk;
  for (TSpeakerRun& R : FRuns) R.Fit = speaker::FitCurve(R.Curve.Points, FCurve.Re);
  speaker::Mechanical M;
  if (FRuns.size() == 2) {
    const long double Sd = FCurve.Sd * 1e-4L;
    M = FCurve.AddedMass > 0
            ? speaker::FromAddedMass(FRuns[0].Fit, FRuns[1].Fit, FCurve.AddedMass * 1e-3L, Sd)
            : speaker::FromClosedBox(FRuns[0].Fit, FRuns[1].Fit, FCurve.Box * 1e-3L, Sd);
  }
  WriteSpeaker(FOut, FOptions.Format, FRuns, FRuns.size() == 2 ? &M : nullptr);
  if (!FRuns[0].Fit.ok) return ReportError(FRuns[0].Fit.error), kExitFailure;
  if (FRuns.size() == 2 && !M.ok) return ReportError(M.error), kExitFailure;
  return kExitOk;
}

}  // namespace

int RunCurve(const TCliOptions& Options, std::ostream& Out, TLogEvent Log) {
  TCurveMode Mode(Options, Out);
  return RunMeasure(Options, Out, std::move(Log), &Mode);
}
