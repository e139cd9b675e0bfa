/*
 * Keeps one Qt application alive for the whole test run and builds the quiet card: stepped clock,
 * no noise, unit gains on both channels, input wired.
 */
#include "support.h"

#include <QCoreApplication>

#include "platform/faults.h"
#include "tests/support/pcm_format.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Static because QCoreApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "platform_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }
  void TearDown() override {
    sim::UseSimulatorOnly();  // the card goes while the application still exists
    delete app_;
  }

 private:
  QCoreApplication* app_ = nullptr;
};

// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

WAVEFORMATEX Format(DWORD rate, WORD bits, WORD channels) {
  return testsupport::PcmFormat(rate, bits, channels);
}

sim::Config QuietConfig() {
  sim::Config c;
  c.clock = sim::ClockMode::Stepped;
  c.noise = 0;
  return c;
}

sim::SimCard& UseQuietCard(const sim::Config& config) {
  sim::SimCard& card = sim::UseSimulatorOnly(config);
  for (int ch = 0; ch < 2; ++ch) {
    card.SetOutputPathGain(ch, 1);
    card.SetInputPathGain(ch, 1);
  }
  card.SetInputSourceWired(true);
  return card;
}
