/*
 * Keeps the state of each calibration step and words the results of the vector steps. Begin clears
 * the table, Set overwrites one entry as the run goes on, and Stop closes whatever is still open.
 * The text functions take measured ratios and skip tones without a signal; the open and the load
 * are first converted to an impedance through the earlier steps.
 */
#include "core/uCalibrationReport.h"

#include <cmath>
#include <limits>

#include "engine/prefix.h"
#include "engine/uNumText.h"

void TCalibrationReport::Begin(bool Open, bool Load) {
  FBegun = true;
  FSteps = {};
  if (!Open) FSteps[static_cast<int>(TCalibrationStep::Open)].State = TStepState::Skipped;
  if (!Load) FSteps[static_cast<int>(TCalibrationStep::Load)].State = TStepState::Skipped;
}

void TCalibrationReport::Set(TCalibrationStep Step, TStepState State, std::string Text) {
  FBegun = true;
  FSteps[static_cast<int>(Step)] = {State, std::move(Text)};
}

void TCalibrationReport::Stop(const std::string& Why) {
  for (TStepResult& S : FSteps) {
    // A step that has already passed, failed or gone stale keeps its result; only running and
    // waiting ones are closed.
    if (S.State == TStepState::Running) S = {TStepState::Failed, Why};
    if (S.State == TStepState::Waiting) S = {TStepState::Skipped, "Not reached"};
  }
}

namespace {

std::string Hz(long double F) { return FrequencyText(static_cast<double>(F), 3); }

// The step's impedance after the earlier steps, with the stage it is read at.
correction::Complex StepZ(const correction::VectorCalibration& With,
                          const correction::StepRatios& Step,
                          correction::VectorCalibration::Stage S, std::size_t Tone, long double R) {
  // The step is put into a copy, so its impedance can be read before the caller accepts it into
  // the calibration.
  correction::VectorCalibration V = With;
  (S == correction::VectorCalibration::Stage::Open ? V.open : V.load) = Step;
  return V.StepImpedance(S, Tone, R);
}

}  // namespace

std::string ShortStepText(const correction::StepRatios& Step,
                          const std::vector<long double>& Frequency) {
  // Runs from the last tone down and returns at the first usable one, which is the highest as long
  // as the frequencies ascend. A given skew turns the phase most there.
  for (std::size_t i = Step.ratio.size(); i-- > 0;) {
    if (!Step.present[i] || i >= Frequency.size() || !(Frequency[i] > 0)) continue;
    const correction::Complex K = Step.ratio[i];
    const long double Phase = std::arg(K);
    // Phase over angular frequency is time: 0.36 deg at 10 kHz is 0.001 of a 100 us period, so 100
    // ns. The phase lies within half a turn, so a skew of more than half a period would read too
    // small.
    const long double Skew = std::fabs(Phase) / (2 * M_PIl * Frequency[i]);
    return "channels " + prefix::Significant(std::abs(K), 6, "") + " : 1, " +
           prefix::Significant(Phase * 180 / M_PIl, 2, "") + " deg at " + Hz(Frequency[i]) +
           ": skew " + prefix::Significant(Skew, 2, "s");
  }
  return "no tone with a signal";
}

std::string OpenStepText(const correction::VectorCalibration& With,
                         const correction::StepRatios& Step, long double R,
                         const std::vector<long double>& Frequency) {
  long double Least = std::numeric_limits<long double>::infinity();
  std::size_t At = 0;
  for (std::size_t i = 0; i < Step.ratio.size() && i < Frequency.size(); ++i) {
    if (!Step.present[i]) continue;
    const long double Z =
        std::abs(StepZ(With, Step, correction::VectorCalibration::Stage::Open, i, R));
    // An infinite or NaN |Z| fails this comparison, so Least stays infinite when no tone gives a
    // finite value, and At is used only after it has been set.
    if (Z < Least) Least = Z, At = i;
  }
  if (!std::isfinite(Least)) return "reads as an open at every tone";
  return "|Z| >= " + prefix::Significant(Least, 3, "Ohm") + " (least at " + Hz(Frequency[At]) + ")";
}

std::string LoadStepText(const correction::VectorCalibration& With,
                         const correction::StepRatios& Step, long double R,
                         const std::vector<long double>& Frequency) {
  // One past the end means that no tone has been chosen yet. Nearness to 1 kHz is judged by ratio,
  // not by difference: 1600 Hz beats 500 Hz, being a factor of 1.6 away against 2. On a tie the
  // earlier tone stays.
  std::size_t At = Frequency.size();
  for (std::size_t i = 0; i < Step.ratio.size() && i < Frequency.size(); ++i)
    if (Step.present[i] &&
        (At == Frequency.size() ||
         std::fabs(std::log(Frequency[i] / 1000)) < std::fabs(std::log(Frequency[At] / 1000))))
      At = i;
  if (At == Frequency.size()) return "no tone with a signal";
  const correction::Complex Z =
      StepZ(With, Step, correction::VectorCalibration::Stage::Load, At, R);
  return "reads " + prefix::Significant(std::abs(Z), 5, "Ohm") + " at " + Hz(Frequency[At]);
}
