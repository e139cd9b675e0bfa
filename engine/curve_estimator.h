// The per-tone estimate of the curve mode: blocks one stimulus period long, both channels
// transformed, every tone's bin accumulated by the same per-bin accumulator as the ten-tone
// estimator (bins.h), and windows of at least one second that hold at least two blocks, so
// that every tone gets an uncertainty from the scatter of its blocks. A closed window becomes
// a curve: Zx per tone with its uncertainty, and the reading's in-range flag.
//
// New-module style (namespace, CamelCase functions, lowerCamel fields). Runs on the caller's
// thread; holds no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "engine/bins.h"
#include "engine/curve.h"
#include "engine/curve_stimulus.h"
#include "engine/types.h"

namespace curve {

class Estimator {
 public:
  // swap: A is input 1 and B input 0 when true (read per block; empty reads as false); r: R
  // (read at each window close).
  Estimator(Stimulus stimulus, std::function<bool()> swap, TRefResistor r);

  const Stimulus& GetStimulus() const { return stimulus_; }

  // Maps tone k's measured mean admittance (siemens, for R) to the corrected one at each window
  // close, before the reading judges it: the vector calibration's hook. Empty: no correction.
  using Correction = std::function<TComplex(std::size_t tone, TComplex y, long double r)>;
  void SetCorrection(Correction correction) { correction_ = std::move(correction); }
  // The standard uncertainty (siemens, per component, circular) that the correction's own
  // steps give tone k's corrected admittance, from the measured one: added to the tone's
  // scatter, since the same steps correct every window. Empty: none.
  using Noise = std::function<long double(std::size_t tone, TComplex y, long double r)>;
  void SetNoise(Noise noise) { noise_ = std::move(noise); }

  // Transforms both channels in place and accumulates; true when the block closed a window
  // (LastCurve then holds it). Blocks of another length than the period, or of fewer than two
  // channels, are left alone.
  bool AddBlock(TDataMatrix& data);
  // A run starts: the next block opens a fresh window.
  void Reset();
  // Averaging: a window's curve holds every block since the run started, so that each tone's
  // uncertainty gains degrees of freedom with every window. Off: each window stands alone.
  void SetAveraging(bool on) { averaging_ = on; }
  bool Averaging() const { return averaging_; }

  const Curve& LastCurve() const { return last_; }
  int LastBlocks() const { return lastBlocks_; }  // in the last curve
  int Windows() const { return windows_; }

 private:
  void Close();

  Stimulus stimulus_;
  std::function<bool()> swap_;
  TRefResistor r_;
  Correction correction_;
  Noise noise_;
  bins::Accumulator sums_;
  int blocks_ = 0;        // in the sums
  int windowBlocks_ = 0;  // since the last window closed
  int blocksPerWindow_ = 2;
  bool averaging_ = false;
  Curve last_;
  int lastBlocks_ = 0;
  int windows_ = 0;
};

}  // namespace curve
