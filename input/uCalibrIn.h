// The processing chain that every captured block runs through, and the correction stage in
// front of it that removes each channel's DC offset and undoes the gain of its attenuation step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/types.h"

// An ordered list of block handlers, run on a block until one of them asks to stop.
class TSignalProcessing {
 public:
  virtual ~TSignalProcessing() = default;

  // Appends the handler and returns its index; the same handler may be added twice.
  virtual std::int32_t AddHandler(TBlockHandler Handler);
  // Runs the handlers in order of adding until one returns non-zero; returns the result of the
  // last one that ran, 0 for an empty chain. Unassigned entries are passed over.
  virtual std::int32_t Process(TDataMatrix& Data);

  std::vector<TBlockHandler> FHandlers;
  TLogEvent FOnLog;
};

struct TCalibrStep {
  long double Offset = 0;  // subtracted from every raw sample at this step
  long double Gain = 1;    // multiplies the offset-corrected sample
};

struct TCalibrChannel {
  std::int32_t Step = 0;  // current attenuation step; may lie outside Steps (see below)
  std::vector<TCalibrStep> Steps;
};

// The correction table (offset and gain per channel and attenuation step) with the two
// calibration handlers that fill it. Step k attenuates the input by 2^k, so a fresh table holds
// gain 2^k to keep one scale across steps before any calibration.
//
// A channel's Step can lie outside its table (an empty table gives -1; SetStep does not check).
// Such a step is never read or written: the correction passes that channel through unchanged,
// and the calibration handlers leave its entries alone (see CalibrateAmplitude for the reference
// channel).
class TCalibrIn : public TSignalProcessing {
 public:
  TCalibrIn();

  // New channels copy the last existing one; from no channels, the fresh five-step table.
  void SetChannelCount(std::int32_t Count);
  std::int32_t GetChannelCount() const;
  // Resizes every channel's table; new step j gets offset 0 and gain 2^j. Steps beyond the new
  // table move to its last entry. Negative counts are taken as 0.
  void SetStepCount(std::int32_t Count);
  std::int32_t GetStepCount() const;
  // Throw std::out_of_range for a channel outside the table; the step itself is not checked.
  void SetStep(std::int32_t Channel, std::int32_t Step);
  std::int32_t GetStep(std::int32_t Channel) const;

  // Corrects the block in place, (x - Offset) * Gain at each channel's current step, then runs
  // the chain. Channels beyond the table pass uncorrected.
  std::int32_t Process(TDataMatrix& Data) override;
  // The correction alone, for handlers outside the chain.
  void Correct(TDataMatrix& Data);
  // The chain alone, on a block that the input device corrected as it converted it.
  std::int32_t ProcessCorrected(TDataMatrix& Data) { return TSignalProcessing::Process(Data); }
  // The step that Correct applies to the channel now; none for a channel beyond the table or
  // at a step outside it.
  const TCalibrStep* CorrectionOf(std::size_t Channel) const;

  // Calibration handlers, handed to the wave input device one block at a time; both return 1
  // so that the device stops after the block.
  // Offset of each channel's current step := the mean of its samples; the block is unchanged.
  std::int32_t CalibrateOffset(TDataMatrix& Data);
  // Centres every channel of the block and sets each non-reference channel's gain so that its
  // amplitude reads like the reference channel's. A channel without signal cuts the step tables
  // at its step, or, on the reference channel, logs an error line. When the reference channel's
  // step lies outside its table no gain can be referred to it: nothing changes, not even the
  // block. A non-reference channel whose step lies outside its table is centred and skipped.
  std::int32_t CalibrateAmplitude(TDataMatrix& Data);
  // The attenuation steps read again on the tones of FStepBins (a block of one period of
  // steptones' comb), in the amplitude run's order: the block with every channel at step 0
  // gives each channel's level against the others; a later block moves a channel's step k
  // gain to its step 0 gain over the ratio by which its level, against the reference channel
  // at step 0, fell from that block. Step 0's gains stay the trapezoid's; a block without
  // tones on the reference changes nothing (the trapezoid's run has already judged the signal).
  std::int32_t CalibrateSteps(TDataMatrix& Data);
  // A run's first blocks may come before the signal the output has just switched to: a sound
  // server's queue still carries what it played before. ArmSignalWait lets both handlers wait
  // over up to Blocks blocks that are silent on every channel (returning 0, so the capture goes
  // on), then over one more, which may be only partly filled; the first block measured, or one
  // still silent at the bound, ends the wait, and the run goes on as without it.
  void ArmSignalWait(std::int32_t Blocks);
  // Set by CalibrateAmplitude when a plateau of the trapezoid came back without noise (one
  // value, as a digital path gives it): its rounding then stays whole in the amplitude, and the
  // steps want reading again on the tones. Noise of a step of the scale or more dithers the
  // plateau, and the trapezoid's steps stand. Set back when an amplitude run starts.
  bool FFlatPlateaus = false;
  std::vector<std::size_t> FStepBins;
  // Each channel's tone level against channel 0 with every channel at step 0; empty until
  // such a block came (set back when a run starts).
  std::vector<long double> FStepBase;

  std::vector<TCalibrChannel> FChannels;
  std::int32_t FRefChannel = 0;
  TBlockHandler FOnCalibrationData;
  // Amplitude steps that found no signal (on the reference, or cutting the tables) since the
  // input chain last started an amplitude calibration.
  std::int32_t FFailedSteps = 0;
  bool FNoSignalSaid = false;  // set back with FFailedSteps when a run starts
  // Counts a failed reference step and says the first one of a run.
  void NoSignal(std::size_t Channel);
  // True when the block is waited over (see ArmSignalWait).
  bool WaitForSignal(const TDataMatrix& Data);
  std::int32_t FWaitBlocks = 0;  // silent blocks that may still be waited over
  bool FSettleBlock = false;     // a block was waited over: skip the first one with signal

 private:
  // The entry of the channel's current step, or null when the step lies outside its table.
  TCalibrStep* CurrentStep(std::size_t Channel);
  std::size_t CommonChannels(const TDataMatrix& Data) const;
};
