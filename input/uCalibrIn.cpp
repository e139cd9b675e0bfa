/*
 * Corrects captured blocks with a per-channel offset and gain before passing them to a chain of
 * handlers, and derives those corrections from calibration blocks. Each channel has a table of
 * steps and a current index, and both correction and calibration work on the entry that index
 * selects. CalibrateAmplitude matches the other channels' gains to the reference channel, while
 * CalibrateSteps extends a step 0 gain to higher steps and first needs a block with every channel
 * at step 0. Both return 0 for a block skipped while waiting for signal and 1 otherwise.
 */
#include "input/uCalibrIn.h"

#include "input/input_check.h"

#include "engine/step_tones.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

std::int32_t TSignalProcessing::AddHandler(TBlockHandler Handler) {
  FHandlers.push_back(std::move(Handler));
  return static_cast<std::int32_t>(FHandlers.size() - 1);
}

// Handlers run in the order they were added, on the same block, so each sees its predecessors'
// changes. The first nonzero result ends the chain and is returned.
std::int32_t TSignalProcessing::Process(TDataMatrix& Data) {
  std::int32_t result = 0;
  for (const TBlockHandler& handler : FHandlers) {
    if (!handler) continue;
    result = handler(Data);
    if (result != 0) break;
  }
  return result;
}

namespace {

constexpr std::int32_t FreshStepCount = 5;

TCalibrStep FreshStep(std::int32_t Index) { return {0, std::ldexp(1.0L, Index)}; }

// Mean of a channel, summed from 0 in extended precision; an empty channel has none.
bool Mean(const TDataVector& x, long double& m) {
  if (x.empty()) return false;
  long double sum = 0;
  for (long double v : x) sum += v;
  m = sum / x.size();
  return true;
}

// Mean of the positive half minus the mean of the non-positive half of a centred channel;
// 0 when either half is empty.
long double Amplitude(const TDataVector& x) {
  long double P = 0, N = 0;
  std::uint32_t Np = 0, Nn = 0;
  for (long double v : x) {
    if (v > 0) {
      P += v;
      ++Np;
    } else {
      N += v;
      ++Nn;
    }
  }
  // An all-zero channel ends here, and CalibrateAmplitude takes the 0 as no signal. A centred
  // block of 1, 1, -1, -1 gives 2, the distance between the two levels.
  if (Np == 0 || Nn == 0) return 0;
  return P / Np - N / Nn;
}

// A centred channel whose top (the samples within 10 % of its largest) holds at most two
// values: a plateau without noise.
bool FlatPlateau(const TDataVector& x) {
  long double top = 0;
  for (long double v : x) top = std::max(top, v);
  if (!(top > 0)) return false;
  long double first = 0, second = 0;
  int values = 0;
  for (long double v : x) {
    // The tests on values keep the initial zeros of first and second from counting as values
    // already seen.
    if (v < 0.9L * top || (values > 0 && v == first) || (values > 1 && v == second)) continue;
    if (++values > 2) return false;
    (values == 1 ? first : second) = v;
  }
  return true;
}

// Every channel's level about its mean within the silence floor of a 16-bit converter (the
// floor that wider formats are judged by too); a block without channels or samples is not.
bool SilentBlock(const TDataMatrix& Data, std::size_t Channels) {
  if (Channels == 0) return false;
  const input::BlockLevels levels = input::BlockLevels::Of(Data);
  if (levels.Frames() == 0) return false;
  for (std::size_t c = 0; c < Channels; ++c)
    if (levels.AcLevel(c) > input::SilenceThreshold(16)) return false;
  return true;
}

}  // namespace

TCalibrIn::TCalibrIn() {
  SetChannelCount(2);
  FRefChannel = 0;
}

void TCalibrIn::SetChannelCount(std::int32_t Count) {
  const std::size_t old = FChannels.size();
  const std::size_t count = static_cast<std::size_t>(std::max(Count, 0));
  FChannels.resize(count);
  if (old >= count) return;
  // Growing from nothing builds fresh tables; growing from existing channels copies the last one,
  // its calibration and current step included.
  if (old == 0) {
    for (TCalibrChannel& channel : FChannels) {
      channel.Step = 0;
      channel.Steps.clear();
      for (std::int32_t j = 0; j < FreshStepCount; ++j) channel.Steps.push_back(FreshStep(j));
    }
    return;
  }
  for (std::size_t c = old; c < count; ++c) FChannels[c] = FChannels[old - 1];
}

std::int32_t TCalibrIn::GetChannelCount() const {
  return static_cast<std::int32_t>(FChannels.size());
}

void TCalibrIn::SetStepCount(std::int32_t Count) {
  if (FChannels.empty()) return;
  Count = std::max(Count, 0);
  if (static_cast<std::size_t>(Count) == FChannels[0].Steps.size()) return;
  for (TCalibrChannel& channel : FChannels) {
    const std::size_t old = channel.Steps.size();
    channel.Steps.resize(static_cast<std::size_t>(Count));
    // A step index past the new end moves to the last entry. With Count 0 it becomes -1, which
    // CurrentStep reports as no step.
    if (Count <= channel.Step) channel.Step = Count - 1;
    for (std::size_t j = old; j < channel.Steps.size(); ++j)
      channel.Steps[j] = FreshStep(static_cast<std::int32_t>(j));
  }
}

std::int32_t TCalibrIn::GetStepCount() const {
  return FChannels.empty() ? 0 : static_cast<std::int32_t>(FChannels[0].Steps.size());
}

// Only the channel is checked. A step outside the table is accepted and leaves the channel
// uncorrected until a valid one is set.
void TCalibrIn::SetStep(std::int32_t Channel, std::int32_t Step) {
  if (Channel < 0 || static_cast<std::size_t>(Channel) >= FChannels.size())
    throw std::out_of_range("calibration channel out of range");
  FChannels[static_cast<std::size_t>(Channel)].Step = Step;
}

std::int32_t TCalibrIn::GetStep(std::int32_t Channel) const {
  if (Channel < 0 || static_cast<std::size_t>(Channel) >= FChannels.size())
    throw std::out_of_range("calibration channel out of range");
  return FChannels[static_cast<std::size_t>(Channel)].Step;
}

// The pointer refers into the channel's table, so it must not be kept across SetStepCount or
// SetChannelCount.
TCalibrStep* TCalibrIn::CurrentStep(std::size_t Channel) {
  TCalibrChannel& channel = FChannels[Channel];
  if (channel.Step < 0 || static_cast<std::size_t>(channel.Step) >= channel.Steps.size())
    return nullptr;
  return &channel.Steps[static_cast<std::size_t>(channel.Step)];
}

const TCalibrStep* TCalibrIn::CorrectionOf(std::size_t Channel) const {
  if (Channel >= FChannels.size()) return nullptr;
  const TCalibrChannel& channel = FChannels[Channel];
  if (channel.Step < 0 || static_cast<std::size_t>(channel.Step) >= channel.Steps.size())
    return nullptr;
  return &channel.Steps[static_cast<std::size_t>(channel.Step)];
}

std::size_t TCalibrIn::CommonChannels(const TDataMatrix& Data) const {
  return std::min(FChannels.size(), Data.size());
}

std::int32_t TCalibrIn::Process(TDataMatrix& Data) {
  Correct(Data);
  return TSignalProcessing::Process(Data);
}

void TCalibrIn::Correct(TDataMatrix& Data) {
  const std::size_t n = CommonChannels(Data);
  for (std::size_t c = 0; c < n; ++c) {
    const TCalibrStep* s = CorrectionOf(c);
    if (!s) continue;
    const long double offset = s->Offset, gain = s->Gain;
    // The offset is in raw sample units and so comes off before the gain: 0.6 with offset 0.1 and
    // gain 2 gives 1.0.
    for (long double& x : Data[c]) x = (x - offset) * gain;
  }
}

// Data must hold uncorrected samples, because the mean replaces the stored offset instead of
// adding to it.
std::int32_t TCalibrIn::CalibrateOffset(TDataMatrix& Data) {
  if (FOnCalibrationData) FOnCalibrationData(Data);
  const std::size_t n = CommonChannels(Data);
  for (std::size_t c = 0; c < n; ++c) {
    TCalibrStep* s = CurrentStep(c);
    long double m = 0;
    if (s && Mean(Data[c], m)) s->Offset = m;
  }
  return 1;
}

void TCalibrIn::NoSignal(std::size_t Channel) {
  // Said once per run, at the first reference step that finds nothing: the later ones fail
  // alike.
  ++FFailedSteps;
  // Without a log the flag stays clear, so a log attached later still gets the message.
  if (FNoSignalSaid || !FOnLog) return;
  FNoSignalSaid = true;
  const int c = static_cast<int>(Channel);
  FOnLog("No signal on amplitude calibration: input channel " + input::ChannelName(c) +
             " at attenuation step " + std::to_string(FChannels[Channel].Step) + "; " +
             input::kInputHint,
         false);
}

void TCalibrIn::ArmSignalWait(std::int32_t Blocks) {
  FWaitBlocks = std::max(Blocks, 0);
  FSettleBlock = false;
}

// Returns true for a block to skip. Silent blocks use up the allowance, and the first block with
// signal after them is skipped too, since the signal may begin partway through it. Armed with 3,
// the sequence silent, silent, signal, signal skips three blocks and uses the fourth. If the
// allowance runs out, the next silent block is let through, so the calibration can fail on it.
bool TCalibrIn::WaitForSignal(const TDataMatrix& Data) {
  if (FWaitBlocks <= 0 && !FSettleBlock) return false;
  const bool silent = SilentBlock(Data, CommonChannels(Data));
  if (silent && FWaitBlocks > 0) {
    --FWaitBlocks;
    FSettleBlock = true;
    return true;
  }
  const bool settle = FSettleBlock && !silent;
  FWaitBlocks = 0;
  FSettleBlock = false;
  return settle;
}

std::int32_t TCalibrIn::CalibrateAmplitude(TDataMatrix& Data) {
  if (WaitForSignal(Data)) return 0;
  if (FOnCalibrationData) FOnCalibrationData(Data);
  const std::size_t n = CommonChannels(Data);
  const bool refInBlock = FRefChannel >= 0 && static_cast<std::size_t>(FRefChannel) < n;
  // This check is what lets the loop below use the reference channel's step without a null test.
  if (refInBlock && !CurrentStep(static_cast<std::size_t>(FRefChannel))) return 1;

  // The gains take two passes because the reference may come after other channels. With reference
  // gain 1 and amplitude 0.8, a channel of amplitude 0.2 first gets gain 5, then 5 * 0.8 = 4,
  // which brings it to 0.8. If the reference is not in the block, RefGain stays 1.
  long double RefGain = 1;
  for (std::size_t c = 0; c < n; ++c) {
    TDataVector& x = Data[c];
    long double m = 0;
    // Amplitude splits the samples at zero, so the mean has to go first. The caller's block is
    // left centred.
    if (Mean(x, m))
      for (long double& v : x) v -= m;
    const long double A = Amplitude(x);
    if (A > 0 && FlatPlateau(x)) FFlatPlateaus = true;
    const bool isRef = static_cast<std::int32_t>(c) == FRefChannel;
    TCalibrStep* s = CurrentStep(c);
    if (A > 0) {
      if (isRef)
        RefGain = s->Gain * A;
      else if (s)
        s->Gain = 1 / A;
      continue;
    }
    if (isRef) {
      NoSignal(c);
      return 1;
    }
    // No signal: this step and all above it are unusable on every channel.
    if (s) {
      // At step 3 the tables shrink to entries 0 to 2 and this channel moves to step 2. The entry
      // s pointed to is gone afterwards.
      SetStepCount(FChannels[c].Step);
      ++FFailedSteps;
      return 1;
    }
  }
  for (std::size_t c = 0; c < n; ++c) {
    if (static_cast<std::int32_t>(c) == FRefChannel) continue;
    if (TCalibrStep* s = CurrentStep(c)) s->Gain = s->Gain * RefGain;
  }
  return 1;
}

std::int32_t TCalibrIn::CalibrateSteps(TDataMatrix& Data) {
  if (WaitForSignal(Data)) return 0;
  if (FOnCalibrationData) FOnCalibrationData(Data);
  const std::size_t n = CommonChannels(Data);
  if (FRefChannel < 0 || static_cast<std::size_t>(FRefChannel) >= n) return 1;
  const std::size_t r = static_cast<std::size_t>(FRefChannel);
  std::vector<long double> level(n);
  bool allAtZero = true;
  for (std::size_t c = 0; c < n; ++c) {
    level[c] = steptones::Level(Data[c], FStepBins);
    allAtZero = allAtZero && FChannels[c].Step == 0;
  }
  const auto usable = [](long double v) { return v > 0 && std::isfinite(v); };
  if (!usable(level[r])) return 1;
  // With every channel at step 0 the block serves as the baseline: the level ratios are stored for
  // later blocks and no gain changes.
  if (allAtZero) {
    if (!usable(level[0])) return 1;
    FStepBase.assign(n, 0);
    for (std::size_t c = 0; c < n; ++c) FStepBase[c] = level[c] / level[0];
    return 1;
  }
  if (FStepBase.size() < n || FChannels[r].Step != 0 || !usable(FStepBase[r])) return 1;
  for (std::size_t c = 0; c < n; ++c) {
    TCalibrChannel& channel = FChannels[c];
    if (c == r || channel.Step <= 0 || channel.Steps.empty() || !CurrentStep(c)) continue;
    // Comparing ratios to the reference cancels a change in the source level. From equal
    // baselines, levels of 0.25 here and 0.5 at the reference give a fall of 2, so this step gets
    // twice the step 0 gain. A channel level of 0 gives an infinite fall, which usable rejects,
    // and the old gain stays.
    const long double fall = (FStepBase[c] / FStepBase[r]) / (level[c] / level[r]);
    if (usable(fall) && usable(FStepBase[c])) CurrentStep(c)->Gain = channel.Steps[0].Gain * fall;
  }
  return 1;
}
