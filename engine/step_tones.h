// The stimulus on which the amplitude calibration measures its attenuation steps a second
// time, and the level of its tones in a captured block. New-module style (namespace, CamelCase
// functions, lowerCamel fields).
//
// A step read on the trapezoid's plateau is a mean of one value repeated: where a sound server
// applies the input volume in software and then requantises to 16 bits, that value's rounding
// error (up to half a step of the scale) stays whole in the mean, and the step reads up to a few
// parts in 10^4 off. Tones see the same volume with the rounding spread over every sample value
// they pass through. So the steps are read again on a comb of equal tones on two bins of every
// three of a power-of-two period from 1 kHz (above the mains' hum) up to 0.45 of the rate (the
// third tells the noise), with random phases brought to a crest factor of about 1.4: over a period
// of about 0.7 s their summed power carries each step to within about 10^-5 at 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/types.h"

namespace steptones {

struct Stimulus {
  std::uint32_t period = 0;       // frames, a power of two
  std::vector<std::size_t> bins;  // the tones, in cycles a period
  TDataVector samples;            // one period, largest sample 0.45
};

// The comb for a sampling rate: a period of at least 0.6 s (and 2048 frames), a tone on every
// bin from 1 kHz up that is no multiple of 3. An empty stimulus for a rate of 0.
Stimulus Make(std::uint32_t sampleRate);

// The root of the summed power of one period's block at the bins (rising; transform units),
// less the noise that the bins between them without a tone show; 0 when the block is not a
// power of two of at least 4 samples, a bin lies at or beyond its half, or nothing is left.
long double Level(const TDataVector& block, const std::vector<std::size_t>& bins);

}  // namespace steptones
