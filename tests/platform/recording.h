// One looped period played on both outputs and the same number of frames recorded, for the
// tests of the card's physics: a tone on a bin of the period, and the recorded bins.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "support.h"

constexpr std::size_t kPeriod = 16384;  // frames; bin k lies at k x 48000 / 16384 Hz
constexpr long double kPi = 3.141592653589793238462643383279502884L;

inline long double BinFrequency(std::size_t bin) { return bin * 48000.0L / kPeriod; }

struct Recording {
  std::vector<std::int16_t> samples;  // interleaved L, R
  long double Channel(std::size_t frame, int ch) const;
  std::complex<long double> Bin(int ch, std::size_t k) const;
  long double Mean(int ch) const;
};

// Plays `amplitude` x sin at `bin` on both outputs, in a loop, and records one period that
// starts at an arbitrary phase of the loop.
Recording PlayAndRecord(sim::SimCard& card, long double amplitude, std::size_t bin);
