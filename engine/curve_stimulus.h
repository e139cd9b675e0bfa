// The stimulus of the curve mode: one period of a multi-sine whose tones are log-spaced at a
// fraction of an octave between two frequencies, each tone on a bin of its own of a
// power-of-two period, so that a block of one period reads every tone without leakage.
// Phases follow Schroeder's rule read as a sweep and are then refined by a descent on the
// period's p-norm. A log grid is sparse at the top, where each tone stands alone for the whole
// period, so the sweep alone is no better than random phases there (a crest factor of about
// 4.5); the descent takes it to about 3, against sqrt(2 K) for equal phases. The period is
// scaled so that its largest sample is 0.45, like the measurement's multi-sine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/types.h"

namespace curve {

// The lowest tone a curve may start at: a sound card's inputs are AC-coupled (corners of about
// 2 to 20 Hz), and below a few hertz they pass next to nothing, so the steps and the curve
// would read noise there after a long run.
constexpr long double kLowestFrequency = 5;

// Why a lower start is refused, for every front end.
std::string LowestFrequencyText();

struct StimulusRequest {
  std::uint32_t sampleRate = 48000;
  int perOctave = 12;     // 3, 6, 12 or 24 tones per octave
  long double from = 10;  // hertz
  long double to = 0;     // hertz; 0 means 0.45 x the rate
};

struct Stimulus {
  std::uint32_t sampleRate = 0;
  std::uint32_t period = 0;       // frames, a power of two
  std::vector<std::size_t> bins;  // one per tone, rising: tone k makes bins[k] cycles a period
  TDataVector samples;            // one period
  long double crestFactor = 0;    // peak / rms of the period
  long double amplitude = 0;      // of every tone, full scale

  long double Frequency(std::size_t tone) const;
};

// The smallest period is 2048 frames, the largest 2^20; false with a one-line reason when the
// request is outside that (or the rate, the resolution or the range is not usable).
bool MakeStimulus(const StimulusRequest& request, Stimulus& out, std::string* error = nullptr);

// Peak / rms; 0 for an empty or silent period.
long double CrestFactor(const TDataVector& samples);

// Equal tones with the given phases (radians, cosine) on the given bins of a period of
// `period` frames, not scaled.
TDataVector TonesPeriod(std::uint32_t period, const std::vector<std::size_t>& bins,
                        const std::vector<long double>& phases);

}  // namespace curve
