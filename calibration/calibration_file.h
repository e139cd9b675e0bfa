// The saved calibration: everything a calibration measured (the offset and gain table per
// channel and attenuation step, and the vector steps), with the devices, sources, rate, format
// and R it was made with. One text format, written and read only here; namespaces and naming
// as in engine/circuit.
//
// The file is versioned and carries a checksum of its lines. A file is read whole into a record
// and checked before anything of it is used, so a caller applies all of it or nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/correction.h"
#include "input/uCalibrIn.h"

namespace calibration {

// Version 2 adds the steps measured on the curve's tones; a file without them is written as
// version 1, which every version of the program reads.
constexpr int kVersion = 2;

// What a calibration is valid for.
struct Context {
  std::string inputDevice, outputDevice;  // names, Latin-1
  std::string inputSource, outputSource;  // mixer source line names
  std::uint32_t rate = 0;
  std::uint16_t bits = 0, channels = 0;
  long double r = 0;  // ohm
};

struct Record {
  Context context;
  std::string made;                              // local time, "YYYY-MM-DD hh:mm:ss"
  std::vector<std::vector<TCalibrStep>> tables;  // per channel, per attenuation step
  correction::VectorCalibration vector;          // on the ten tones
  correction::VectorCalibration curve;           // on the curve's tones (its grid); none: no short
};

// Writes the record to `path` through a temporary file beside it, so that a failed write
// leaves the old file as it was. Returns "" or why it failed.
std::string Write(const std::string& path, const Record& record);

// Reads and checks the file: "" and the record, or why the file is refused (not there, not a
// calibration file, another version, damaged). `record` is left alone on refusal.
std::string Read(const std::string& path, Record& record);

// "" when the record was made with this context, or what differs.
std::string Mismatch(const Record& record, const Context& inUse);

// "" when the record holds vector steps for the tones in use (the ten tones, or the curve's
// grid), or why it does not fit them.
std::string GridMismatch(const Record& record, const correction::Grid& inUse);

// The record's tables and steps into the correction stage and the vector calibrations (the
// curve's when given); false (nothing changed) when the table does not fit the stage's
// channels.
bool Apply(const Record& record, TCalibrIn& stage, correction::VectorCalibration& vector,
           correction::VectorCalibration* curve = nullptr);
// The stage's tables as a record's.
std::vector<std::vector<TCalibrStep>> Tables(const TCalibrIn& stage);

// What names the file of one setup's calibration: a hash of the devices, sources, rate,
// format, R and the tones (the ten tones, or the curve's grid), 16 hex digits. Every setup
// keeps its own file, so that a change of any of them finds the calibration made for it.
std::string SetupId(const Context& setup, const correction::Grid& tones);

// Local time now in the record's form.
std::string Now();

}  // namespace calibration
