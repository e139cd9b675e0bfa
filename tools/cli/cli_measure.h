// The measure command: start-up of the instrument on the chosen devices, the calibration (the
// simulated card shorts its own fixture; on a real card the user is asked), then measurement
// windows until enough have been printed or a signal arrives, and an orderly stop in every
// case, so that every mixer control is given back.
//
// SIGINT, SIGTERM and SIGHUP are turned into a byte on a pipe that the event loop watches; the
// run then stops like a click on Stop. A second signal takes the default action. Standard output
// that cannot be written (a closed pipe, a full disk) stops the run the same way, with exit 1.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "engine/types.h"
#include "tools/cli/cli_options.h"
#include "tools/cli/cli_results.h"

// Exit codes of the program.
enum : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitSignal = 128 };

// Log lines on standard error, error lines marked, UTF-8; information lines only when
// ShowInfo. Lines of the program itself begin with its name.
TLogEvent StandardErrorLog(bool ShowInfo);
void ReportError(const std::string& Text);
// The line for standard output that failed with errno Error (0: unknown).
void ReportStandardOutput(int Error);

class TInstrument;

// A measurement other than the ten tones' windows (the curve and speaker commands): the same
// start-up, devices, calibration and orderly stop, with its own set-up, windows and results.
class IMeasureMode {
 public:
  virtual ~IMeasureMode() = default;
  // Once the devices are chosen, before the calibration; false (having reported why) ends.
  virtual bool Prepare(TInstrument& Instrument, std::uint32_t SampleRate) = 0;
  // Each closed window of a run; true when the run has enough.
  virtual bool OnWindow(int Blocks) = 0;
  // After a run that ended well: true for another run, with the fixture the simulated card
  // holds for it (Simulated) or the question to put to the user before it.
  virtual bool NextRun(bool Simulated, const std::string& Fixture, std::string& Next) = 0;
  // After the last run that ended well: the results; returns the exit code.
  virtual int Finish(std::ostream& Out) = 0;
};

// The devices the instrument's chains use.
TRunDevices DevicesOf(TInstrument& Instrument);

// The curve mode of the instrument at this rate from the curve options; false (having
// reported why) when they give no stimulus.
bool SetCurveMode(TInstrument& Instrument, const TCurveOptions& Curve, std::uint32_t SampleRate);

// Runs the measure command (or calibrate: the calibration alone, saved to a file; or, with a
// mode, the curve and speaker commands) with the devices as they are (the simulated card
// configured by the caller); results go to Out. Returns the exit code.
int RunMeasure(const TCliOptions& Options, std::ostream& Out, TLogEvent Log,
               IMeasureMode* Mode = nullptr);
