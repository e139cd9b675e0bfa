// The analog half of the simulated card: the output stages, the measuring fixture between the
// outputs and the inputs with the inputs' own load, the inputs' front ends, and the converters.
// Plain arithmetic, no threads, no Qt.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "engine/circuit.h"
#include "platform/drivers/sim/sim.h"

namespace sim {

class Fixture {
 public:
  Fixture();
  // Takes the fixture's and the front end's part of the configuration; false (Zx unchanged)
  // when zx does not parse.
  bool Configure(const Config& config);
  void SetOutputPathGain(int channel, long double gain);

  // What reaches the converters of input L and R for `count` output frames in `format`, of
  // which the first `fromHeaders` came from headers (the rest is silence). With `pass` they
  // belong to that loop pass, the first at byte `offset`; otherwise the chunk counts as one
  // period.
  void Respond(const WAVEFORMATEX& format, const unsigned char* frames, std::size_t count,
               std::size_t fromHeaders, const std::vector<unsigned char>* pass, std::size_t offset,
               std::vector<long double>& left, std::vector<long double>& right);

  // The complex gain from the drive (the outputs' mean) to each converter's input at f.
  struct Gains {
    circuit::Complex in[2];
  };
  Gains At(long double f, long double rate) const;

 private:
  struct Pins {
    circuit::Complex top, node;
  };
  Pins Circuit(long double f) const;
  circuit::Complex Shaping(int channel, long double f, long double rate) const;
  long double Distort(long double x) const;
  std::vector<long double> Drive(const WAVEFORMATEX& format, const unsigned char* frames,
                                 std::size_t count) const;
  void Period(const WAVEFORMATEX& format, const std::vector<long double>& drive,
              std::vector<long double>& left, std::vector<long double>& right) const;

  circuit::Element zx_;
  long double r_ = 10, rout_ = 1, edge_ = 0.45;
  bool bandLimit_ = false, swap_ = false;
  Config front_;         // the realistic card's fields
  bool loaded_ = false;  // an input impedance is there
  long double outGain_[2] = {1, 1};
  // The response of the last loop pass, reused while nothing changes.
  unsigned generation_ = 1, cachedGeneration_ = 0;
  std::vector<unsigned char> cachedPass_;
  WAVEFORMATEX cachedFormat_{};
  std::vector<long double> cachedLeft_, cachedRight_;
};

class InputConverter {
 public:
  void Configure(const Config& config);
  void SetPathGain(int channel, long double gain) { pathGain_[channel & 1] = gain; }
  void SetWired(bool wired) { wired_ = wired; }
  // `out` gets `count` frames of what reaches the two converters (left and right).
  void Convert(const WAVEFORMATEX& format, const std::vector<long double>& left,
               const std::vector<long double>& right, std::size_t count, unsigned char* out);

 private:
  long double gain_[2] = {1, 1}, offset_[2] = {0, 0}, pathGain_[2] = {1, 1};
  long double noise_ = 0, hum_ = 0, humFrequency_ = 50;
  long double humPhase_ = 0;  // cycles, runs on with every frame converted
  bool wired_ = true;
  std::mt19937 random_{1};
  std::normal_distribution<double> normal_{0.0, 1.0};
};

}  // namespace sim
