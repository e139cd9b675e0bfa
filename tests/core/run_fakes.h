// Fake chains and display for the run control, and a fixture that wires them up.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/uRunControl.h"
#include "tests/support/event_loop.h"
#include "tests/support/qt_core.h"

namespace runtest {

using TCalls = std::vector<std::string>;

// The chains' mixer take-overs, apart from the other calls.
struct THolds {
  // Both fakes write into this one list, so it also shows the order between input and output.
  TCalls Calls;
  bool Refuse = false;  // the input's take-over fails
};

// An input chain without a device: it logs its calls by name and stores the handlers it is given.
// Nothing happens by itself; a test plays the device by calling OnStop, OnSaturation or
// OnStepBlock.
class TFakeIn : public IInputChain {
 public:
  explicit TFakeIn(TCalls& Calls) : FCalls(Calls) {}
  void Stop() override { FCalls.push_back("in.Stop"); }
  void StartMeasurement() override { FCalls.push_back("in.StartMeasurement"); }
  void StartOffsetCalibration() override { FCalls.push_back("in.StartOffsetCalibration"); }
  void StartAmplitudeCalibration(long double F) override {
    Frequency = F;
    FCalls.push_back("in.StartAmplitudeCalibration");
  }
  void StartCalibrationStep(TBlockHandler H) override {
    OnStepBlock = std::move(H);
    FCalls.push_back("in.StartCalibrationStep");
  }
  void SetOnStop(TNotifyEvent H) override { OnStop = std::move(H); }
  void SetOnSaturation(TLevelEvent H) override { OnSaturation = std::move(H); }
  void SetOnLowSignal(TLevelEvent H) override { OnLowSignal = std::move(H); }
  void SetOnCalibrationData(TBlockHandler H) override { OnCalibrationData = std::move(H); }
  int GetAttenuationStep(int c) override { return Steps[c]; }
  // The attempt is logged before it is checked, so a refused step shows up in Calls too. Steps 0
  // to StepCount - 1 are valid. A step out of range fails silently, while a volume that does not
  // take reports the control's name first; in both cases Steps keeps its value.
  bool SetAttenuationStep(int c, int s) override {
    FCalls.push_back("in.Step" + std::to_string(c) + "=" + std::to_string(s));
    if (s < 0 || s >= StepCount) return false;
    if (!VolumeTakes) {
      if (OnVolumeFailure) OnVolumeFailure("Capture Volume");
      return false;
    }
    Steps[c] = s;
    return true;
  }
  void SetOnVolumeFailure(std::function<void(const std::string&)> H) override {
    OnVolumeFailure = std::move(H);
  }
  int GetAttenuationStepCount() override { return StepCount; }
  std::uint32_t GetSampleRate() override { return Rate; }
  void SetSampleRate(std::uint32_t V) override {
    FCalls.push_back("in.Rate=" + std::to_string(V));
    Rate = V;
  }
  void SetBlockSize(std::int32_t F) override { BlockSize = F; }
  int GetChannels() override { return Channels; }
  int GetFailedCalibrationSteps() override { return FailedSteps; }
  // Keeping and restoring are counted instead of logged, so the exact call lists in the tests stay
  // free of them.
  void KeepCalibration() override { ++Kept; }
  void RestoreCalibration() override { ++Restored; }
  // Refuse affects taking over alone: giving back succeeds even then. The call is logged either
  // way.
  bool TakeOver(bool On) override {
    Holds.Calls.push_back(std::string("in.TakeOver ") + (On ? "1" : "0"));
    return !(On && Holds.Refuse);
  }
  // A test sets Recording to play a device that has not stopped yet, which delays the return of
  // the mixers.
  bool Capturing() override { return Recording; }
  bool FlatPlateaus() override { return Flat; }
  bool StartStepCalibration(std::uint32_t, const std::vector<std::size_t>&) override {
    FCalls.push_back("in.StartStepCalibration");
    return true;
  }

  THolds Holds;
  bool Flat = false;  // the amplitude run's plateaus came back without noise
  bool Recording = false;
  int Channels = 2;
  int FailedSteps = 0;
  int Kept = 0, Restored = 0;
  bool VolumeTakes = true;  // false: every step's volume write fails
  std::function<void(const std::string&)> OnVolumeFailure;
  int Steps[2] = {0, 0};
  int StepCount = 5;
  std::uint32_t Rate = 48000;
  std::int32_t BlockSize = 0;
  long double Frequency = 0;
  TNotifyEvent OnStop;
  TLevelEvent OnSaturation, OnLowSignal;
  TBlockHandler OnCalibrationData, OnStepBlock;

 private:
  // A reference to the fixture's list, shared with the output so that calls on both chains land in
  // one sequence; the list has to outlive the chain.
  TCalls& FCalls;
};

class TFakeOut : public IOutputChain {
 public:
  explicit TFakeOut(TCalls& Calls) : FCalls(Calls) {}
  void Stop() override { FCalls.push_back("out.Stop"); }
  int GetChannelCount() override { return 2; }
  int GetAttenuationStep(int c) override { return Steps[c]; }
  // Steps 0 to 30 are taken, so 30 is the last one. Tests that need another value, such as 255,
  // write Steps directly.
  bool SetAttenuationStep(int c, int s) override {
    FCalls.push_back("out.Step" + std::to_string(c) + "=" + std::to_string(s));
    if (s < 0 || s > 30) return false;
    Steps[c] = s;
    return true;
  }
  std::uint32_t GetSampleRate() override { return Rate; }
  void SetSampleRate(std::uint32_t V) override {
    FCalls.push_back("out.Rate=" + std::to_string(V));
    Rate = V;
  }
  std::uint32_t GetPeriodLength() override { return Period; }
  bool Playing() override { return false; }
  bool TakeOver(bool On) override {
    Holds->Calls.push_back(std::string("out.TakeOver ") + (On ? "1" : "0"));
    return true;
  }
  // Has to point to the input's THolds before a run starts, since TakeOver uses it unchecked; the
  // fixture sets it.
  THolds* Holds = nullptr;
  // Each signal sets a period of its own: 2048 here, 96 for the trapezium, the data's size for
  // Play. A caller that asks for the length before choosing the signal gets the old one, and the
  // tests notice.
  void MultiSin(std::int32_t A, std::int32_t B, std::uint32_t C) override {
    FCalls.push_back("out.MultiSin " + std::to_string(A) + " " + std::to_string(B) + " " +
                     std::to_string(C));
    Period = 2048;
  }
  void Trapezium(long double Ramp, long double Hold) override {
    // Any other ramp or hold is logged with a question mark, so the tests' comparison with
    // "out.Trapezium" fails.
    FCalls.push_back(Ramp == 0.0001L && Hold == 0.001L ? "out.Trapezium" : "out.Trapezium?");
    Period = 96;
  }
  void Play(const TDataVector& P) override {
    FCalls.push_back("out.Play " + std::to_string(P.size()));
    Period = static_cast<std::uint32_t>(P.size());
  }

  int Steps[2] = {0, 0};
  std::uint32_t Rate = 48000;
  std::uint32_t Period = 1024;

 private:
  TCalls& FCalls;
};

// Keeps what it was last told to show, except that messages and points pile up until a test or
// ClearSeries empties them.
class TFakeDisplay : public IRunDisplay {
 public:
  void ClearSeries(int s) override { Points[s].clear(); }
  void AddPoint(int s, double X, double Y) override { Points[s].push_back({X, Y}); }
  void SetSeriesTitle(int s, const std::string& T) override { Titles[s] = T; }
  void SetResultText(const std::string& T) override { Result = T; }
  void AddMessage(const std::string& T, bool Info) override { Messages.push_back({T, Info}); }
  void ShowRunning(bool R) override { Running = R; }
  void ShowRunMode(int I) override {
    RunMode = I;
    // Counting the calls lets a test tell an ignored click from one that shows the same mode
    // again.
    ++RunModeShown;
  }
  void SetBottomAxis(bool Log, const std::string& T) override {
    Logarithmic = Log;
    AxisTitle = T;
  }
  void ShowProgress(const std::string& T, int Done, int Total) override {
    ProgressText = T;
    ProgressDone = Done;
    ProgressTotal = Total;
  }

  struct TMessage {
    std::string Text;
    bool Info;
  };
  std::vector<TMessage> Messages;
  std::vector<std::pair<double, double>> Points[4];
  std::string Titles[4], Result, AxisTitle, ProgressText;
  int ProgressDone = 0, ProgressTotal = 0;
  bool Running = false, Logarithmic = true;
  int RunMode = -1, RunModeShown = 0;
};

class RunControl : public ::testing::Test {
 protected:
  // Run gets Display and Estimator here, so both are declared before it; members are built in the
  // order of their declaration, whatever the order in this list.
  RunControl() : Estimator(nullptr, {}, [] { return 0.0; }), Run(Display, Estimator) {
    // Some steps of the run control are carried out later from the event loop, which needs an
    // application object.
    testsupport::EnsureCoreApplication();
    Out.Holds = &In.Holds;
    Run.SetChains(&In, &Out);
  }
  int Count(const std::string& Text) const {
    int N = 0;
    for (const auto& M : Display.Messages) N += M.Text == Text;
    return N;
  }
  // Needs at least one message, as back() of an empty vector is undefined.
  const std::string& LastMessage() const { return Display.Messages.back().Text; }
  // A calibration as far as its step tones' run: the amplitude run found flat plateaus, and the
  // check of the short passed.
  void CalibrateUpToTheStepTones() {
    In.Flat = true;
    Run.StartClick();
    In.OnStop(&In);  // offset run over
    In.OnStop(&In);  // amplitude run over: the check of the short follows
    Run.OnShortCheckWindow("");
    Run.OnShortCheckWindow("");
    const auto Started = [&] {
      return std::find(Calls.begin(), Calls.end(), "in.StartStepCalibration") != Calls.end();
    };
    // The step tones do not start within the last call, so the event loop is run until their start
    // is logged. A failing ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(testsupport::PumpUntil(Started, 120));
  }
  // True when the lines were said in this order (others may lie between them).
  bool LoggedInOrder(const std::vector<std::string>& Lines) const {
    // Next is the line still waited for and moves on at each match, so one pass is enough. An
    // empty list counts as found.
    std::size_t Next = 0;
    for (const auto& M : Display.Messages)
      if (Next < Lines.size() && M.Text == Lines[Next]) ++Next;
    return Next == Lines.size();
  }

  TCalls Calls;
  // Calls comes before the chains because both bind a reference to it when they are built.
  TFakeIn In{Calls};
  TFakeOut Out{Calls};
  TFakeDisplay Display;
  TImpedanceEstimator Estimator;
  TRunControl Run;
};

}  // namespace runtest
