// The two periodic test signals, computed as exactly one period for every output channel.
// The wave output device wraps these with its idle test, its error line and its open; here they
// depend only on the sampling rate, the channel count and the arguments.
//
// Both set Length to the period length in frames before they fill Data (Channels vectors of
// Length samples, every channel the same). Any failure throws a std::exception; Length and Data
// may then already hold the new length and a partly filled matrix.
#pragma once

#include <cstdint>

#include "engine/types.h"

// Multi-sine for the measurement: LastTone + 1 tones of equal amplitude starting at phase 0,
// tone k at 2^(k * OctaveStep) / (PeriodBase - 1) cycles per frame, scaled so that the largest
// sample is 0.45. The period is 2048 frames below 75000 Hz, 8192 above 150000 Hz, else 4096.
// Throws for LastTone < 0, PeriodBase 1, k * OctaveStep outside 0..30, no channel, no memory.
void MultiSinPeriod(std::uint32_t SampleRate, std::uint16_t Channels, std::int32_t LastTone,
                    std::int32_t OctaveStep, std::uint32_t PeriodBase, TDataMatrix& Data,
                    std::uint32_t& Length);

// Trapezoid for the amplitude calibration: ramps of RampTime seconds (at least one frame)
// between flat levels of +-0.45 lasting HoldTime seconds each. Throws for a negative or
// non-finite time, a period that does not fit 32 bits, no channel, no memory.
void TrapeziumPeriod(std::uint32_t SampleRate, std::uint16_t Channels, long double RampTime,
                     long double HoldTime, TDataMatrix& Data, std::uint32_t& Length);
