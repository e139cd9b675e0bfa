// One captured block as the measuring fixture gives it: both inputs over one period of the
// looped multi-sine at 48000 Hz, from the exact circuit model (no converter effects).
#pragma once

#include <cstdint>
#include <string>

#include "engine/circuit.h"
#include "engine/types.h"
#include "output/uSynthesis.h"

inline TDataMatrix FixtureBlock(const std::string& Zx = "2.2mH") {
  TDataMatrix period;
  std::uint32_t length = 0;
  MultiSinPeriod(48000, 1, 9, 1, 1024, period, length);
  const circuit::Element zx = *circuit::Parse(Zx);
  TDataMatrix block(2);
  circuit::PeriodicResponse(
      period[0], 48000, [&](long double f) { return circuit::Divider(zx, 10, 0, f).top; },
      block[0]);
  circuit::PeriodicResponse(
      period[0], 48000, [&](long double f) { return circuit::Divider(zx, 10, 0, f).node; },
      block[1]);
  return block;
}
