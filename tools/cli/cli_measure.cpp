#include "tools/cli/cli_measure.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "core/uInstrument.h"
#include "core/uSignalCatcher.h"
#include "engine/curve_stimulus.h"
#include "input/uSignalIn.h"
#include "input/uWaveIn.h"
#include "output/uSignalOut.h"
#include "output/uWaveOut.h"
#include "platform/drivers/sim/sim.h"
#include "tools/cli/cli_results.h"

TLogEvent StandardErrorLog(bool ShowInfo) {
  return [ShowInfo](const std::string& Text, bool IsInfo) {
    if (!IsInfo)
      std::cerr << "error: " << Latin1ToUtf8(Text) << std::endl;
    else if (ShowInfo)
      std::cerr << Latin1ToUtf8(Text) << std::endl;
  };
}

void ReportError(const std::string& Text) {
  std::cerr << "varnel-cli: " << Latin1ToUtf8(Text) << std::endl;
}

void ReportStandardOutput(int Error) {
  ReportError(std::string("standard output cannot be written") +
              (Error ? std::string(" (") + std::strerror(Error) + ")" : std::string()));
}

namespace {

std::string Lower(std::string S) {
  for (char& c : S)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return S;
}

// A device given by index, by exact name, or by a part of one name (any case). -1 with the
// message when it names none or several.
template <class TChain>
int FindDevice(TChain& Chain, const std::string& Given, const char* Kind, std::string& Error) {
  const int Count = Chain.GetDeviceCount();
  // Our texts are Latin-1 (ReportError converts them); the command line is UTF-8.
  const std::string Wanted = QString::fromUtf8(Given.c_str()).toLatin1().toStdString();
  if (Given.find_first_not_of("0123456789") == std::string::npos) {
    const std::size_t Digits = Given.find_first_not_of('0');
    const bool Small = Digits == std::string::npos || Given.size() - Digits < 9;
    if (Small && std::stoi(Given) < Count) return std::stoi(Given);
    Error = std::string("there is no ") + Kind + " device " + Given + " (see 'varnel-cli devices')";
    return -1;
  }
  std::vector<int> Partial;
  for (int i = 0; i < Count; ++i) {
    std::string Name;
    Chain.GetDeviceName(i, Name);
    if (Name == Wanted) return i;
    if (Lower(Name).find(Lower(Wanted)) != std::string::npos) Partial.push_back(i);
  }
  if (Partial.size() == 1) return Partial[0];
  Error = std::string(Partial.empty() ? "no " : "more than one ") + Kind + " device matches '" +
          Wanted + "' (see 'varnel-cli devices')";
  return -1;
}

// The terminals on a real card: the user puts them into each step's state and presses Enter.
// Putting Zx back is the session's own question.
class TAskingFixture : public ICalibrationFixture {
 public:
  std::function<int(const std::string&)> Ask;  // the exit code on failure, else -1
  QObject Guard;
  void Prepare(TFixtureState State, long double LoadOhm, std::function<void()> Ready,
               std::function<void()> Cancel) override {
    std::string Question;
    if (State == TFixtureState::Open) Question = "Open the terminals of Zx (nothing connected)";
    if (State == TFixtureState::Load)
      Question =
          "Connect the load resistor of " + NumberText(static_cast<double>(LoadOhm)) + " ohm as Zx";
    if (State == TFixtureState::Short) Question = "Short the terminals of Zx";
    const bool Answered = Question.empty() || Ask(Question + ", then press Enter. ") < 0;
    QTimer::singleShot(0, &Guard, Answered ? std::move(Ready) : std::move(Cancel));
  }
};

// Settling: the calibration is done and the devices are closing; a start before they rest
// would find the output still playing.
enum class TPhase { Starting, Calibrating, Settling, Measuring, Stopping };

class TMeasureSession {
 public:
  TMeasureSession(const TCliOptions& Options, std::ostream& Out, TLogEvent Log, IMeasureMode* Mode)
      : FOptions(Options), FOut(Out), FLog(std::move(Log)), FMode(Mode) {
    // No answer (a signal, the end of the input): the run stops with that code.
    FAsking.Ask = [this](const std::string& Question) {
      const int Code = Ask(Question);
      if (Code >= 0) QTimer::singleShot(0, &FOwner, [this, Code] { StopRun(Code); });
      return Code;
    };
    FDisplay.OnMessage = FLog;
    FDisplay.OnRunning = [this](bool Running) { OnRunning(Running); };
    FDisplay.OnRunMode = [this](int Index) { OnRunMode(Index); };
  }

  int Run();

 private:
  int Start();
  int ChooseDevices();
  void ConfigureSimulator();
  int Calibrate();
  int SaveCalibration();
  int LoadCalibration();
  int Measure();
  int Finish(int Code);
  // Runs the event loop until a phase ends; returns the code it ended with.
  int Loop() { return FLoop.exec(); }
  void End(int Code) { FLoop.exit(Code); }
  // Waits for Enter on standard input, or a signal; the exit code on failure, else -1.
  int Ask(const std::string& Question);
  // The exit code of a signal that has arrived or arrives within a moment, else -1.
  int PendingSignal();

  void OnSignal(int Signal);
  void OnRunning(bool Running);
  // Starts the run the run control is set for; Phase from then on. False when it did not.
  bool StartRun(TPhase Phase);
  void OnRunMode(int Index);
  void OnWindow(int Blocks);
  void OnWatch();
  // Stops the run as the Stop button would; the loop ends with Code once both devices rest.
  void StopRun(int Code);
  // The run ended without our stop: exit 1 once the devices rest.
  void StoppedByRunControl();
  void StopChainsIfRunning();
  bool Idle() const;

  // Runs after the first, as the mode asks for them; the exit code.
  int MoreRuns(int Code);

  const TCliOptions& FOptions;
  std::ostream& FOut;
  TLogEvent FLog;
  IMeasureMode* FMode;
  TCollectingDisplay FDisplay;
  QObject FOwner;
  std::unique_ptr<TInstrument> FInstrument;
  TSignalCatcher FSignals;
  TAskingFixture FAsking;
  QEventLoop FLoop;
  QTimer FWatch;
  QElapsedTimer FStopping;

  TPhase FPhase = TPhase::Starting;
  int FSignal = 0;
  int FStopCode = kExitOk;
  bool FSimulated = false;
  std::string FFixture;  // what the simulated card holds between its terminals to measure
  long double FR = 10;
  bool FSwap = false;
  int FWindows = 0;
};

// A stop that the devices never finish is left to the destructors' own bounded waits.
constexpr qint64 kStopMs = 8000;

int TMeasureSession::Run() {
  FSignals.Notify(&FOwner, [this](int Signal) { OnSignal(Signal); });
  FWatch.setInterval(20);
  QObject::connect(&FWatch, &QTimer::timeout, &FOwner, [this] { OnWatch(); });
  FWatch.start();

  int Code = Start();
  if (FOptions.Command == TCommand::Calibrate) {
    if (Code < 0) Code = Calibrate();
    if (Code < 0) Code = SaveCalibration();
    return Finish(Code < 0 ? kExitOk : Code);
  }
  if (Code < 0 && !FOptions.Calibration.empty())
    Code = LoadCalibration();
  else if (Code < 0 && FOptions.Calibrate)
    Code = Calibrate();
  if (Code < 0) Code = Measure();
  if (FMode) Code = MoreRuns(Code);
  return Finish(Code);
}

int TMeasureSession::MoreRuns(int Code) {
  std::string Next;
  while (Code == kExitOk && !FSignal && FMode->NextRun(FSimulated, FFixture, Next)) {
    if (FSimulated) {
      FFixture = Next;
      sim::Card()->SetZx(FFixture);
    } else if ((Code = Ask(Next)) >= 0) {
      return Code;
    }
    Code = Measure();
  }
  return Code == kExitOk ? FMode->Finish(FOut) : Code;
}

int TMeasureSession::Start() {
  TInstrumentControls Controls;
  Controls.SwapChannels = [this] { return FSwap; };
  Controls.RefResistor = [this] { return FR; };
  Controls.ReadingOptions = [this] {
    reading::Options Options;
    Options.model = FOptions.Model;
    Options.spotHz = FOptions.Spot;
    return Options;
  };
  Controls.RTolerance = [this] { return static_cast<long double>(FOptions.RTolerance); };
  Controls.InputImpedance = [this] { return FOptions.InputImpedance; };
  FInstrument = std::make_unique<TInstrument>(&FOwner, FDisplay, FLog, Controls);
  FInstrument->SetOnWindowClosed([this](int Blocks) { OnWindow(Blocks); });
  FInstrument->SetOnCurveClosed([this](int Blocks) { OnWindow(Blocks); });
  if (!FInstrument->CreateChains()) {
    ReportError("the sound card cannot be used (see the error lines above)");
    return kExitFailure;
  }
  if (FSignal) return kExitSignal + FSignal;
  const int Code = ChooseDevices();
  if (Code >= 0) return Code;
  FR = FOptions.R;
  FSwap = FOptions.Swap;
  if (FSimulated) ConfigureSimulator();
  FInstrument->SetRealFixture(&FAsking);
  const long double Load = FOptions.HaveLoad ? FOptions.Load : 0;
  if (FOptions.Command == TCommand::Calibrate)
    FInstrument->Run().SetVectorSteps({true, FOptions.Open, Load});
  else if (FMode)
    // The curve's steps run on its own stimulus, set up by the mode below.
    FInstrument->Run().SetVectorSteps({FOptions.ShortStep, false, 0});
  else
    FInstrument->Run().SetVectorSteps(
        {FOptions.ShortStep, FOptions.ShortStep && FOptions.Open, FOptions.ShortStep ? Load : 0});
  const std::uint32_t Rate =
      std::min(FInstrument->SignalIn()->GetSampleRate(), FInstrument->SignalOut()->GetSampleRate());
  if (FMode && !FMode->Prepare(*FInstrument, Rate)) return kExitFailure;
  if (FOptions.Command == TCommand::Calibrate && FOptions.CurveSteps &&
      !SetCurveMode(*FInstrument, FOptions.Curve, Rate))
    return kExitFailure;
  return FSignal ? kExitSignal + FSignal : -1;
}

int TMeasureSession::ChooseDevices() {
  TSignalOut& Out = *FInstrument->SignalOut();
  TSignalIn& In = *FInstrument->SignalIn();
  std::string Error;
  if (!FOptions.Output.empty()) {
    const int Index = FindDevice(Out, FOptions.Output, "output", Error);
    if (Index < 0) return ReportError(Error), kExitUsage;
    if (!Out.SetDevice(Index)) return ReportError("the output device cannot be used"), kExitFailure;
  }
  if (!FOptions.Input.empty()) {
    const int Index = FindDevice(In, FOptions.Input, "input", Error);
    if (Index < 0) return ReportError(Error), kExitUsage;
    if (!In.SetDevice(Index)) return ReportError("the input device cannot be used"), kExitFailure;
  }
  FSimulated = FInstrument->UsesSimulatedCard();
  // Simulated results are not a reading of the user's component unless asked for.
  const bool SimIn = sim::IsCardWaveIn(static_cast<UINT>(In.GetDevice()));
  const bool SimOut = sim::IsCardWaveOut(static_cast<UINT>(Out.GetDevice()));
  // A simulated device that nobody named is a fallback: its numbers are no reading of anything.
  const bool Fallback = (SimIn && FOptions.Input.empty()) || (SimOut && FOptions.Output.empty());
  if (Fallback && !FOptions.Sim) {
    // The chains have said each skipped device's reason already (see devices/device_fallback).
    ReportError(
        "no real sound card could be opened, only the simulated one: nothing is measured "
        "(the lines above give each device's reason; --sim measures on the simulated card)");
    return kExitFailure;
  }
  if (!FSimulated && !FOptions.Fixture.empty()) {
    ReportError("--fixture needs the simulated card for input and output (add --sim)");
    return kExitUsage;
  }
  return -1;
}

void TMeasureSession::ConfigureSimulator() {
  sim::SimCard& Card = *sim::Card();
  sim::Config Config = Card.GetConfig();
  // The options describe the fixture where given; otherwise the reading follows the fixture.
  if (FOptions.HaveR)
    Config.r = FOptions.R;
  else
    FR = Config.r;
  if (FOptions.Swap)
    Config.swapInputs = true;
  else
    FSwap = Config.swapInputs;
  FFixture = FOptions.Fixture.empty() ? Config.zx : FOptions.Fixture;
  Card.SetConfig(Config);
  Card.SetZx(FFixture);
  // Simulated time runs as fast as the program takes the blocks.
  Card.SetMode(sim::ClockMode::FreeRunning);
}

int TMeasureSession::Ask(const std::string& Question) {
  // The wait is between runs, and without the event loop: the user's controls go back first.
  if (FInstrument) FInstrument->Run().GiveBackNow();
  std::cerr << Question << std::flush;
  for (;;) {
    pollfd Fds[2] = {{STDIN_FILENO, POLLIN, 0}, {FSignals.Fd(), POLLIN, 0}};
    if (poll(Fds, FSignals.Fd() >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return ReportError(std::string("poll: ") + std::strerror(errno)), kExitFailure;
    }
    if (Fds[1].revents & POLLIN) {
      OnSignal(FSignals.Take());
      if (FSignal) return kExitSignal + FSignal;
      continue;
    }
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // A terminal that hangs up ends its input and sends SIGHUP: the signal is the reason, and
      // it may arrive a moment after the end of the input.
      if (const int Code = PendingSignal(); Code >= 0) return Code;
      ReportError("standard input has ended: cannot wait for Enter (use --no-calibrate)");
      return kExitUsage;
    }
    if (c == '\n') return -1;
  }
}

int TMeasureSession::PendingSignal() {
  constexpr int kWaitMs = 250;
  if (FSignals.Fd() < 0) return -1;
  QElapsedTimer Waited;
  Waited.start();
  for (qint64 Left = kWaitMs; Left > 0 && !FSignal; Left = kWaitMs - Waited.elapsed()) {
    pollfd Fd = {FSignals.Fd(), POLLIN, 0};
    // The signal itself interrupts the wait (EINTR); its byte is in the pipe then.
    const int Ready = poll(&Fd, 1, static_cast<int>(Left));
    if (Ready < 0 && errno != EINTR) break;
    if (Ready > 0 && (Fd.revents & POLLIN)) OnSignal(FSignals.Take());
  }
  return FSignal ? kExitSignal + FSignal : -1;
}

int TMeasureSession::Calibrate() {
  if (FSimulated) {
    sim::Card()->SetZx("short");
  } else {
    const int Code = Ask("Short the terminals of Zx, then press Enter (Ctrl-C to stop). ");
    if (Code >= 0) return Code;
  }
  FInstrument->Run().RunModeClick(0);
  if (!StartRun(TPhase::Calibrating))
    return ReportError("the calibration did not start (see the error lines above)"), kExitFailure;
  const int Code = Loop();
  if (Code >= 0) return Code;
  if (FSignal) return kExitSignal + FSignal;
  if (FOptions.Command == TCommand::Calibrate) return -1;
  if (FSimulated) return sim::Card()->SetZx(FFixture), -1;
  return Ask("Connect Zx between the terminals, then press Enter (Ctrl-C to stop). ");
}

int TMeasureSession::SaveCalibration() {
  const std::string Why = FInstrument->SaveCalibration(FOptions.Save);
  if (!Why.empty()) return ReportError("the calibration is not saved: " + Why), kExitFailure;
  FLog("Calibration saved to " + FOptions.Save + ".", true);
  return -1;
}

int TMeasureSession::LoadCalibration() {
  const std::string Why = FInstrument->LoadCalibration(FOptions.Calibration);
  if (!Why.empty())
    return ReportError("calibration " + FOptions.Calibration + " refused: " + Why), kExitFailure;
  FLog("Calibration loaded from " + FOptions.Calibration + ".", true);
  return -1;
}

int TMeasureSession::Measure() {
  if (FSignal) return kExitSignal + FSignal;
  TRunControl& Run = FInstrument->Run();
  if (Run.StartAction() != TStartAction::StartMeasurement) Run.RunModeClick(1);
  if (!StartRun(TPhase::Measuring))
    return ReportError("the measurement did not start (see the error lines above)"), kExitFailure;
  return Loop();
}

bool TMeasureSession::StartRun(TPhase Phase) {
  // The phase begins once the run has: taking the mixer over pumps messages, and neither the
  // watch nor a signal may take that moment for a run that has ended.
  FPhase = TPhase::Starting;
  FInstrument->Run().StartClick();
  if (!FInstrument->Run().Running()) return false;
  FPhase = Phase;
  if (FSignal) StopRun(kExitSignal + FSignal);
  return true;
}

int TMeasureSession::Finish(int Code) {
  FWatch.stop();
  if (FInstrument) FInstrument->FreeChains();
  FInstrument.reset();
  return Code;
}

void TMeasureSession::OnSignal(int Signal) {
  if (!Signal || FSignal) return;
  FSignal = Signal;
  FLog(std::string("Signal ") + std::to_string(Signal) + ": stopping.", true);
  if (FPhase == TPhase::Calibrating || FPhase == TPhase::Measuring || FPhase == TPhase::Settling)
    StopRun(kExitSignal + Signal);
}

void TMeasureSession::StopRun(int Code) {
  if (FPhase == TPhase::Stopping) return;
  FPhase = TPhase::Stopping;
  FStopCode = Code;
  FStopping.start();
  StopChainsIfRunning();
}

void TMeasureSession::StopChainsIfRunning() {
  TRunControl& Run = FInstrument->Run();
  if (Run.Running()) Run.StartClick();
}

bool TMeasureSession::Idle() const {
  const TSignalIn* In = FInstrument->SignalIn();
  const TSignalOut* Out = FInstrument->SignalOut();
  return !In->WaveIn()->FActive && !Out->WaveOut()->FActive;
}

void TMeasureSession::OnRunning(bool Running) {
  if (Running) return;
  // The capture ended without our stop: the run control stopped it, or the device gave up.
  if (FPhase == TPhase::Measuring) {
    StoppedByRunControl();
  } else if (FPhase == TPhase::Calibrating) {
    // A completed calibration shows idle too, and selects measurement right after.
    QTimer::singleShot(0, &FOwner, [this] {
      if (FPhase == TPhase::Calibrating) StoppedByRunControl();
    });
  }
}

void TMeasureSession::StoppedByRunControl() {
  ReportError(std::string("the ") + (FPhase == TPhase::Measuring ? "measurement" : "calibration") +
              " has stopped (see the error lines above)");
  FPhase = TPhase::Stopping;
  FStopCode = kExitFailure;
  FStopping.start();
  // Whatever still runs is stopped as the Stop button would.
  StopChainsIfRunning();
}

void TMeasureSession::OnRunMode(int Index) {
  // Calibration done: the run control has just switched to measurement. Go on once its
  // handler has finished.
  if (FPhase == TPhase::Calibrating && Index == 1) {
    // A calibration whose steps found no signal ends the same way: it is no calibration.
    if (FInstrument->SignalIn()->CalibrIn()->FFailedSteps > 0) return StoppedByRunControl();
    FPhase = TPhase::Settling;
    FStopping.start();
  }
}

void TMeasureSession::OnWindow(int Blocks) {
  if (FMode) {
    if (FPhase != TPhase::Measuring) return;
    if (FMode->OnWindow(Blocks)) QTimer::singleShot(0, &FOwner, [this] { StopRun(kExitOk); });
    return;
  }
  // A window of one block is the estimator closing the window that was open before the run:
  // not a second of data.
  if (FPhase != TPhase::Measuring || Blocks < 2) return;
  TWindowResult Window = FDisplay.Result(FInstrument->Estimator().LastFit());
  Window.Devices = DevicesOf(*FInstrument);
  Window.Index = ++FWindows;
  Window.Blocks = Blocks;
  Window.BlockFrames = static_cast<std::uint32_t>(FInstrument->SignalIn()->BlockSize);
  Window.RateHz = FInstrument->SignalIn()->GetSampleRate();
  errno = 0;
  WriteWindow(FOut, FOptions.Format, Window);
  if (!FOut) {
    // A closed pipe or a full disk: nobody gets the results, so the run ends (in order).
    ReportStandardOutput(errno);
    QTimer::singleShot(0, &FOwner, [this] { StopRun(kExitFailure); });
    return;
  }
  if (FOptions.Windows > 0 && FWindows >= FOptions.Windows)
    QTimer::singleShot(0, &FOwner, [this] { StopRun(kExitOk); });
}

void TMeasureSession::OnWatch() {
  if (FPhase == TPhase::Stopping || FPhase == TPhase::Settling) {
    if (Idle() || FStopping.elapsed() > kStopMs) End(FPhase == TPhase::Stopping ? FStopCode : -1);
  }
  // The run control ended the run itself (its watchdog, a device fault, a level that never
  // settles) before any device reported its stop.
  if ((FPhase == TPhase::Calibrating || FPhase == TPhase::Measuring) &&
      !FInstrument->Run().Running())
    StoppedByRunControl();
}

}  // namespace

bool SetCurveMode(TInstrument& Instrument, const TCurveOptions& Curve, std::uint32_t SampleRate) {
  std::string Error;
  const curve::StimulusRequest Request{SampleRate, Curve.PerOctave, Curve.From, Curve.To};
  if (Instrument.SetCurveMode(Request, Error)) return true;
  ReportError("no curve at " + std::to_string(SampleRate) + " Hz: " + Error);
  return false;
}

int RunMeasure(const TCliOptions& Options, std::ostream& Out, TLogEvent Log, IMeasureMode* Mode) {
  TMeasureSession Session(Options, Out, std::move(Log), Mode);
  return Session.Run();
}

TRunDevices DevicesOf(TInstrument& Instrument) {
  TRunDevices D;
  TSignalIn& In = *Instrument.SignalIn();
  TSignalOut& Out = *Instrument.SignalOut();
  if (In.GetDevice() >= 0) In.GetDeviceName(In.GetDevice(), D.Input);
  if (Out.GetDevice() >= 0) Out.GetDeviceName(Out.GetDevice(), D.Output);
  D.Simulated = sim::IsCardWaveIn(static_cast<UINT>(In.GetDevice())) ||
                sim::IsCardWaveOut(static_cast<UINT>(Out.GetDevice()));
  return D;
}
