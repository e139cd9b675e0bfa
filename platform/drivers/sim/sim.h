// The simulated sound card: one wave output, one wave input (and a mixer, see sim_mixer.h), with
// the measuring fixture wired between them. It is the driver every test runs on and the card the
// program falls back to on a machine without one.
//
// The fixture: both outputs drive the top of Zx through an output resistance Rout each; Zx is in
// series with a physical resistor R to ground. Input L reads the top of Zx, input R the node
// between Zx and R (SwapInputs exchanges the wires); each input loads the point it reads with
// its own impedance. What the inputs see is the exact periodic steady state of the loop now
// playing, recomputed whenever the loop or the fixture changes and reweighed when only a level
// does (the response to each term of the drive is kept); outside a loop each
// rendered chunk counts as one period; with nothing playing the inputs see silence. Every
// linear effect is a factor per harmonic of the loop, so there is nothing to settle:
//   outputs   path gain (the mixer's volume), then 2nd and 3rd harmonic distortion;
//   circuit   Rout, Zx, R and the inputs' impedances;
//   inputs    crosstalk between the pins, then per channel AC coupling, a front-end pole, the
//             anti-alias low pass, input R's sampling delay, and the optional band limit (a
//             second-order low pass at BandEdge x rate on both).
// Then, per input channel: path gain (the mixer's volume), converter gain (mismatch), DC
// offset, mains hum (running on in time, not tied to the loop), seeded white Gaussian noise
// (one generator per input, see sim_noise.h),
// quantisation to the format and clipping at full scale.
//
// Clock modes:
//   RealTime     a timer on the GUI thread moves frames by wall-clock time (the program), waking
//                when the next buffer of a running stream is due;
//   FreeRunning  time runs as fast as capture buffers are queued and never overruns; it moves
//                inside the Qt event loop (ProcessMessages), with no call by the test. With no
//                input recording it stands still (an endless output loop would spin otherwise);
//   Stepped      time moves only by Advance(frames); capturing past the queued buffers loses
//                frames (an overrun).
// In the two simulated modes Now() and Sleep() follow simulated time (Sleep moves the clock of
// day only, not the streams).
//
// Every stream of the card moves by the same number of frames; the physics assumes input and
// output run at the same rate (when they do not, the input samples the response by frame index).
//
// Typical test set-up:
//   sim::Config config;
//   config.clock = sim::ClockMode::Stepped;
//   config.noise = 0;
//   sim::SimCard& card = sim::UseSimulatorOnly(config);   // the card is device 0, alone
//   ... waveOutOpen(...); card.Advance(4096); ProcessMessages(); ...
//   platform::Accounts().allocations   // see platform/accounting.h
//   platform::faults::Fail("waveInStart", MMSYSERR_NOMEM);   // see platform/faults.h
//   platform::faults::Fail("waveInStream", MMSYSERR_NODRIVER, 3);   // the 3rd step of time kills
//       the running input stream, as a sound server that goes away does ("waveOutStream": output)
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/mmsystem.h"

namespace sim {

enum class ClockMode { RealTime, FreeRunning, Stepped };

struct Config {
  std::string name = "Simulated sound card";
  bool devices = true;  // false: no wave devices and no mixer at all
  DWORD inFormats = 0xFFF;
  DWORD outFormats = 0xFFF;
  // Rates an open accepts (any of 8 or 16 bits, 1 or 2 channels); others: WAVERR_BADFORMAT.
  std::vector<DWORD> rates = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
  bool acceptDirect = true;  // WAVE_FORMAT_DIRECT accepted
  bool sync = false;         // the output reports WAVECAPS_SYNC
  // The input reports WAVECAPS_SETTLED: its answer is the steady state from the first frame.
  bool settled = false;
  // The input converter's resolution: 16, or 24 or 32, where the input also offers and delivers
  // that format (WAVE_WIDE_PCM24, WAVE_WIDE_PCM32) beside 8 and 16 bits.
  int bits = 16;
  ClockMode clock = ClockMode::RealTime;
  // Free-running mode: wall-clock milliseconds between two steps of simulated time, a machine
  // too busy to keep pace (0: as fast as the program takes the blocks).
  DWORD stepDelayMs = 0;

  std::string zx = "short";
  long double r = 10;    // ohm
  long double rout = 1;  // ohm, of each output
  bool swapInputs = false;

  long double inputGain[2] = {1, 1};    // converter gain of input L and R (mismatch)
  long double inputOffset[2] = {0, 0};  // DC offset in full scale units
  long double noise = 3e-5;             // rms of the white noise, full scale units
  std::uint32_t seed = 1;
  bool bandLimit = false;
  long double bandEdge = 0.45;  // corner of the band limit, as a fraction of the rate

  // What sets a real card apart, per input channel [L, R]. The values here are the ideal card;
  // ApplyProfile sets them all at once. 0 means "not there" for every one of them.
  long double inputResistance[2] = {0, 0};   // ohm, each input's own load on the circuit ...
  long double inputCapacitance[2] = {0, 0};  // farad, ... in parallel with its resistance
  long double highPass[2] = {0, 0};          // Hz, corner of the first-order AC coupling
  long double lowPass[2] = {0, 0};           // Hz, corner of the Butterworth anti-alias filter
  int lowPassOrder = 2;                      // 1 .. 8
  long double pole[2] = {0, 0};              // Hz, a first-order pole of the front end
  long double delay = 0;          // s, by which input R's signal lags input L's (negative: leads)
  long double crosstalk = 0;      // fraction of each input pin's voltage that reaches the other
  long double hum = 0;            // amplitude of the mains hum on both inputs, full scale units
  long double humFrequency = 50;  // Hz
  // Harmonic distortion of each output: 2nd and 3rd harmonic of a full-scale sine, as a
  // fraction of the fundamental (-90 dBc is 3.16e-5).
  long double distortion2 = 0, distortion3 = 0;
};

// The card profiles. Ideal: the card as the fields above default (converters that differ only
// by a scalar gain and offset, a circuit nobody loads). Typical: an ordinary onboard codec:
//   inputs 22 kohm || 100 pF each; AC coupling 4.8 Hz (L) and 5.3 Hz (R); second-order
//   anti-alias low pass 21.0 kHz (L) and 21.4 kHz (R); no further front-end pole; input R
//   sampled 20 ns behind input L; crosstalk -90 dB; mains hum 50 Hz at -100 dBFS; 2nd and
//   3rd harmonic -90 dBc on the outputs; converter gains 1 and 0.985, offsets +5e-4 and -3e-4.
// Noise, the fixture, the clock and the device description are not part of a profile.
// The program runs on the typical card unless its settings say otherwise; TypicalConfig is that
// card, which also reports its input settled.
enum class Profile { Ideal, Typical };
void ApplyProfile(Profile profile, Config& config);
Config TypicalConfig();

// Reads the simulator's section of the settings file. Keys (case-insensitive; unknown keys and
// bad values are reported in `error`, one line each, and leave the field as it was):
//   Name, Devices (0/1), InFormats, OutFormats (decimal or 0x hex), Rates (comma list),
//   Direct (0/1), Sync (0/1), Settled (0/1), Clock (RealTime|FreeRunning|Stepped), Zx (element
//   text, e.g. "2.2mH", "1mH+0.5R", "short", "open"), R, Rout (ohm), SwapInputs (0/1), GainL,
//   GainR, OffsetL, OffsetR, Noise, Seed, BandLimit (0/1), BandEdge, StepDelay (ms, 0 .. 10000).
// The realistic card:
//   Profile (Ideal|Typical) sets every field of the profile first; the keys below then
//   override it, whatever their order in the file:
//   InputRL, InputRR (ohm), InputCL, InputCR (farad), HighPassL, HighPassR, LowPassL,
//   LowPassR, PoleL, PoleR (Hz), LowPassOrder (1..8), Delay (s, input R behind input L),
//   Crosstalk (dB), Hum (dBFS, the amplitude of the hum against a full-scale sine),
//   HumFrequency (Hz), Distortion2, Distortion3 (dBc). A value of 0, or "off" for the dB keys,
//   removes the effect.
bool ConfigFromMap(const std::map<std::string, std::string>& values, Config& config,
                   std::string* error = nullptr);

// The configuration the default driver list gives the card (the program sets it from its
// settings file before the first device call); setting it also reconfigures a current card.
const Config& DefaultConfig();
void SetDefaultConfig(const Config& config);

// What the last successful or refused open asked for.
struct OpenRecord {
  bool valid = false;
  WAVEFORMATEX format{};
  DWORD flags = 0;
  MMRESULT result = MMSYSERR_NOERROR;
};

class SimCard {
 public:
  virtual ~SimCard() = default;

  virtual const Config& GetConfig() const = 0;
  // Takes effect at once for the fixture and converters (the response is recomputed); the device
  // description (formats, rates, devices) applies to the next query or open.
  virtual void SetConfig(const Config& config) = 0;
  // false (and nothing changes) when the text is not an element.
  virtual bool SetZx(const std::string& text) = 0;

  // Path gains that the simulated mixer drives (volume and mute), per channel, default 1.
  virtual void SetOutputPathGain(int channel, long double gain) = 0;
  virtual void SetInputPathGain(int channel, long double gain) = 0;
  // Whether the selected recording source is the one the fixture is wired to ("Line"); the
  // others carry noise (and offsets) only.
  virtual void SetInputSourceWired(bool wired) = 0;

  virtual ClockMode Mode() const = 0;
  virtual void SetMode(ClockMode mode) = 0;
  // Moves every running stream by `frames` frames now (any mode; the stepped mode's only way).
  virtual void Advance(std::size_t frames) = 0;
  // Simulated seconds since the card was made (simulated modes).
  virtual double Seconds() const = 0;

  virtual const OpenRecord& LastWaveInOpen() const = 0;
  virtual const OpenRecord& LastWaveOutOpen() const = 0;
  // Frames the card's streams moved (played: rendered by the output, silence included; recorded:
  // handed to the input's sink, lost ones included).
  virtual std::uint64_t FramesPlayed() const = 0;
  virtual std::uint64_t FramesRecorded() const = 0;
};

// The simulated card of the current driver list, or nullptr.
SimCard* Card();

// Whether a global wave device index of the calls is a device of the simulated card.
bool IsCardWaveIn(UINT device);
bool IsCardWaveOut(UINT device);

// Makes the simulated card the only driver, configured as given; nothing may be open. Clears
// every injected fault.
SimCard& UseSimulatorOnly(const Config& config = Config());

// A device that never sends its close notification: from now on, closes of the wave input
// and/or output post no MM_WIM_CLOSE / MM_WOM_CLOSE (faults "MM_WIM_CLOSE" / "MM_WOM_CLOSE").
void NeverSendClose(bool input, bool output);

}  // namespace sim
