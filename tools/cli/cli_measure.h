// The measure command: start-up of the instrument on the chosen devices, the calibration (the
// simulated card shorts its own fixture; on a real card the user is asked), then measurement
// windows until enough have been printed or a signal arrives, and an orderly stop in every
// case, so that every mixer control is given back.
//
// SIGINT, SIGTERM and SIGHUP are turned into a byte on a pipe that the event loop watches; the
// run then stops like a click on Stop. A second signal takes the default action. Standard output
// that cannot be written (a closed pipe, a full disk) stops the run the same way, with exit 1.
#pragma once

#include <ostream>
#include <string>

#include "engine/types.h"
#include "tools/cli/cli_options.h"

// Exit codes of the program.
enum : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitSignal = 128 };

// Log lines on standard error, error lines marked, UTF-8; information lines only when
// ShowInfo. Lines of the program itself begin with its name.
TLogEvent StandardErrorLog(bool ShowInfo);
void ReportError(const std::string& Text);
// The line for standard output that failed with errno Error (0: unknown).
void ReportStandardOutput(int Error);

// Runs the measure command (or calibrate: the calibration alone, saved to a file) with the devices as they are (the simulated card configured by the
// caller); results go to Out. Returns the exit code.
int RunMeasure(const TCliOptions& Options, std::ostream& Out, TLogEvent Log);
