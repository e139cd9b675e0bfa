// The simulated card's terminals for the vector calibration: the program switches the
// fixture itself (short, open, the load as a resistor) and puts back what it found.
#pragma once

#include <string>

#include <QObject>

#include "core/uRunControl.h"

class TSimulatedFixture : public ICalibrationFixture {
 public:
  void Prepare(TFixtureState State, long double LoadOhm, std::function<void()> Ready,
               std::function<void()> Cancel) override;

 private:
  std::string FSaved;  // the fixture before the first step; empty while none is switched
  QObject FGuard;      // the deferred Ready dies with the fixture
};

// The element text of a resistor of this value, exact to the last digit.
std::string ResistorText(long double Ohm);
