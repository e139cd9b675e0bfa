// The analog half of the simulated card: the output stages, the measuring fixture between the
// outputs and the inputs with the inputs' own load, the inputs' front ends, and the converters.
// Plain arithmetic, no threads, no Qt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/circuit.h"
#include "platform/drivers/sim/sim.h"
#include "platform/drivers/sim/sim_noise.h"

namespace sim {

class Fixture {
 public:
  Fixture();
  // Takes the fixture's and the front end's part of the configuration; false (Zx unchanged)
  // when zx does not parse.
  bool Configure(const Config& config);
  void SetOutputPathGain(int channel, long double gain);

  // One pass of the loop now playing, as the output renders it.
  struct Loop {
    std::uint64_t generation = 0;                      // equal generations are the same pass
    std::size_t offset = 0;                            // byte offset of the first frame rendered
    const std::vector<unsigned char>* pass = nullptr;  // its bytes, when the generation is new
  };

  // The generation of the pass the fixture holds; 0 when none.
  std::uint64_t Generation() const { return passGeneration_; }

  // What reaches the converters of input L and R for `count` output frames in `format`, of
  // which the first `fromHeaders` came from headers (the rest is silence). With `loop` they
  // belong to that loop pass; otherwise the chunk counts as one period.
  void Respond(const WAVEFORMATEX& format, const unsigned char* frames, std::size_t count,
               std::size_t fromHeaders, const Loop* loop, std::vector<double>& left,
               std::vector<double>& right);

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
  // The response of the fixture to one term of the drive: a power of one output's samples
  // (channel -1: of both, when they are equal), to be weighted by the outputs' path gains.
  struct Part {
    int power = 1;
    int channel = -1;  // 0 or 1; -1 both; -2 the whole drive with its gains (weight 1)
    std::vector<double> in[2];
  };
  // The periodic responses to the terms of the drive of `count` frames; with `folded` one part
  // for the drive with the present path gains and distortion.
  void Parts(const WAVEFORMATEX& format, const unsigned char* frames, std::size_t count,
             bool folded, std::vector<Part>& parts) const;
  // What the output stage makes of output sample x^power at path gain g, per term.
  long double Weight(int power, long double gain) const;
  void Combine(const std::vector<Part>& parts, std::vector<double>& left,
               std::vector<double>& right) const;

  circuit::Element zx_;
  long double r_ = 10, rout_ = 1, edge_ = 0.45;
  bool bandLimit_ = false, swap_ = false;
  Config front_;         // the realistic card's fields
  bool loaded_ = false;  // an input impedance is there
  long double outGain_[2] = {1, 1};
  // The loop pass held, its responses per term (kept while the circuit stays), and their sum at
  // the present path gains (kept while the gains stay).
  std::uint64_t passGeneration_ = 0;
  std::vector<unsigned char> pass_;
  WAVEFORMATEX passFormat_{};
  unsigned circuit_ = 1, partsCircuit_ = 0;
  unsigned levels_ = 1, sumLevels_ = 0;
  std::vector<Part> parts_;
  std::vector<double> sumLeft_, sumRight_;
};

class InputConverter {
 public:
  void Configure(const Config& config);
  void SetPathGain(int channel, long double gain) { pathGain_[channel & 1] = gain; }
  void SetWired(bool wired) { wired_ = wired; }
  // `out` gets `count` frames of what reaches the two converters (left and right).
  void Convert(const WAVEFORMATEX& format, const std::vector<double>& left,
               const std::vector<double>& right, std::size_t count, unsigned char* out);

 private:
  long double gain_[2] = {1, 1}, offset_[2] = {0, 0}, pathGain_[2] = {1, 1};
  long double noise_ = 0, hum_ = 0, humFrequency_ = 50;
  long double humPhase_ = 0;  // cycles, runs on with every frame converted
  bool wired_ = true;
  Gaussian random_[2];
  std::vector<double> humBuffer_;  // one call's hum, reused
  std::vector<double> sum_;        // one channel's input to its converter, reused
};

}  // namespace sim
