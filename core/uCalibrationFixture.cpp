/*
 * Switches the simulated terminals for one calibration step and answers through exactly one of the
 * two callbacks, Cancel at once or Ready from the event loop.
 */
#include "core/uCalibrationFixture.h"

#include <QTimer>

#include <iomanip>
#include <locale>
#include <sstream>

#include "platform/drivers/sim/sim.h"

std::string ResistorText(long double Ohm) {
  std::ostringstream o;
  o.imbue(std::locale::classic());
  // 21 significant digits bring an 80-bit long double back unchanged, and the classic locale keeps
  // the decimal point a dot.
  o << std::setprecision(21) << Ohm << "R";
  return o.str();
}

void TSimulatedFixture::Prepare(TFixtureState State, long double LoadOhm,
                                std::function<void()> Ready, std::function<void()> Cancel) {
  sim::SimCard* Card = sim::Card();
  if (!Card) return Cancel();
  if (State == TFixtureState::Restore) {
    if (!FSaved.empty()) Card->SetZx(FSaved);
    FSaved.clear();
  } else {
    // Only the first switch saves, so a later step does not take "short" for the user's fixture.
    if (FSaved.empty()) FSaved = Card->GetConfig().zx;
    const std::string Zx = State == TFixtureState::Short  ? "short"
                           : State == TFixtureState::Open ? "open"
                                                          : ResistorText(LoadOhm);
    if (!Card->SetZx(Zx)) return Cancel();
  }
  // From the event loop, as a user's answer would come.
  QTimer::singleShot(0, &FGuard, std::move(Ready));
}
