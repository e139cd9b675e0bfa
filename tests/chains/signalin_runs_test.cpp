// The input chain's calibration runs on the simulated card: the offset run, the amplitude run's
// block sizes and step order, the table it leaves, and how runs end.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/chains/chains_fixture.h"

namespace chaintest {
namespace {

// Mean of the positive half minus mean of the negative half of a centred channel.
long double Amplitude(const TDataVector& v) {
  // The mean goes first so that a converter offset does not shift the split between the halves.
  // Example: 3, 3, -1, -1 has mean 1, so p = 4 over 2 samples and n = -4 over 2, and the result is
  // 2 - (-2) = 4, the peak-to-peak height of a square wave.
  long double mean = 0;
  for (long double x : v) mean += x;
  mean /= static_cast<long double>(v.size());
  long double p = 0, n = 0;
  std::size_t np = 0, nn = 0;
  for (long double x : v) {
    // A sample equal to the mean falls in the negative half: it adds nothing to n but still counts
    // in nn.
    if (x - mean > 0) {
      p += x - mean;
      ++np;
    } else {
      n += x - mean;
      ++nn;
    }
  }
  // With one half empty, as for a channel of zeros, the result is 0 instead of a division by zero.
  return np && nn ? p / np - n / nn : 0;
}

class CalibrationRun : public ChainTest {
 protected:
  // Both chains on a free-running card with mismatched, offset converters; the output plays the
  // trapezoid at full level when asked to.
  void Start(bool playing) {
    sim::Config config = Config(sim::ClockMode::FreeRunning);
    // The two gains differ by about 3 percent (1.02 / 0.99 = 1.030), far more than the 0.1 percent
    // to which the channels must agree after a calibration.
    config.inputGain[0] = 0.99L;
    config.inputGain[1] = 1.02L;
    config.inputOffset[0] = 0.004L;
    config.inputOffset[1] = -0.003L;
    UseCard(config);
    MakeOut();
    MakeIn();
    ASSERT_TRUE(inSuccess && outSuccess);
    CountStops();
    // Without the output playing, the capture holds only the converters' offsets, which is what
    // the offset tests need.
    if (!playing) return;
    out->SetAttenuationStep(0, 0);
    out->SetAttenuationStep(1, 0);
    out->Trapezium(0.0001L, 0.001L);
    Pump();
  }
  // Works from the period the output really plays, a whole number of samples, so the calibration
  // gets the true frequency: 48 samples at 48000 give 1000 Hz.
  long double Frequency() {
    return static_cast<long double>(out->GetSampleRate()) / out->GetPeriodLength();
  }
  // Callers that start more than one run must set stops back to 0 first, or the wait ends at once
  // on the previous run's count. It returns void because a fatal assertion needs that.
  void RunToItsEnd() {
    ASSERT_TRUE(PumpUntil([this] { return stops > 0; })) << "the run stalled";
    // A late block or a second stop event would arrive during this pumping, which gives the
    // callers' exact counts of blocks and stops their meaning.
    Pump(200);  // nothing may follow the end
  }
};

TEST_F(CalibrationRun, OffsetRunStepsBothChannelsThroughFiveBlocksAndRecoversTheOffsets) {
  Start(false);
  // The block length expected below depends on this rate: 480 frames are 10 ms at 48000.
  ASSERT_EQ(in->GetSampleRate(), 48000u);
  RecordCalibration();
  in->StartOffsetCalibration();
  RunToItsEnd();

  ASSERT_EQ(seen.size(), 5u);
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(seen[k].frames, 480u);
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(seen[k].step[c], k);
      // Each step halves the input, so step k leaves a gain of 2^-k: 1, 0.5, 0.25, 0.125 and
      // 0.0625.
      EXPECT_NEAR(seen[k].inputGain[c], std::ldexp(1.0L, -k), 1e-4L);
    }
  }
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(stopSender, in.get());
  const long double offsets[2] = {0.004L, -0.003L};
  // The same offset is expected at every step, since attenuation ahead of the converter does not
  // scale it. The tolerance is one step of a 16-bit converter, 2^-15.
  for (int c = 0; c < 2; ++c)
    for (const TCalibrStep& s : in->CalibrIn()->FChannels[c].Steps)
      EXPECT_NEAR(s.Offset, offsets[c], 1.0L / 32768) << "channel " << c;
}

TEST_F(CalibrationRun, AmplitudeBlockSpansWholePeriodsOfAboutATenthOfASecond) {
  // A tenth of a second is rounded to whole periods, with at least one. At 48000, 1000 Hz gives
  // 100 periods of 48 frames. 25 Hz gives 2.5 periods, taken as 2 (3840), and 35 Hz gives 3.5,
  // taken as 4 (5485.7, so 5486). 4 Hz would give 0.4 and gets one full period, 12000.
  const struct {
    long double frequency;
    std::size_t frames;
  } cases[] = {{1000, 4800}, {25, 3840}, {35, 5486}, {4, 12000}};
  Start(false);
  // With one step the run ends after its first block, so each frequency yields a single size to
  // check. Nothing plays here: the size follows from the frequency passed in, not from the signal.
  in->CalibrIn()->SetStepCount(1);
  RecordCalibration();
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.frequency));
    seen.clear();
    stops = 0;
    in->StartAmplitudeCalibration(c.frequency);
    RunToItsEnd();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].frames, c.frames);
  }
}

// What identifies a calibration block in the expected sequences: the reference channel and the
// step of each channel while it was captured.
struct Block {
  int ref, step0, step1;
  bool operator==(const Block& o) const {
    return ref == o.ref && step0 == o.step0 && step1 == o.step1;
  }
};
std::ostream& operator<<(std::ostream& os, const Block& b) {
  return os << "{ref " << b.ref << ", " << b.step0 << ", " << b.step1 << "}";
}

struct RunCase {
  const char* name;
  int steps;   // of the table before the run
  int flatAt;  // channel 1 shows no signal at this step in the first phase (-1: never)
  std::vector<Block> blocks;
  // Whether the run must log, as a failure, that no steps were left.
  bool errorLine;
};

// Lets the test library print a case by its name instead of its raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class AmplitudeRun : public CalibrationRun, public ::testing::WithParamInterface<RunCase> {};

TEST_P(AmplitudeRun, StepsTheChannelsAsTheTableAllowsAndEndsWithTheChainAsSender) {
  const RunCase& c = GetParam();
  Start(true);
  in->CalibrIn()->SetStepCount(c.steps);
  // The recorder stores the block before it calls this, so seen.back() describes the very block in
  // Data. The test on ref limits the silence to the first phase; in the second, channel 1 is the
  // reference and stays at step 0, which a flatAt of 0 would otherwise match. A flatAt of -1
  // matches no step.
  RecordCalibration([this, flatAt = c.flatAt](TDataMatrix& Data) {
    if (seen.back().ref == 0 && seen.back().step[1] == flatAt)
      for (long double& x : Data[1]) x = 0;
  });
  in->StartAmplitudeCalibration(Frequency());
  RunToItsEnd();

  std::vector<Block> blocks;
  for (const Seen& s : seen) blocks.push_back({s.ref, s.step[0], s.step[1]});
  EXPECT_EQ(blocks, c.blocks);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(stopSender, in.get());
  EXPECT_EQ(Logged("Amplitude calibration: No attenuation steps left; run ended.", false),
            c.errorLine);
  EXPECT_FALSE(Logged("No signal on amplitude calibration.", false));
}

// In the first phase channel 0 stays at step 0 as reference while channel 1 walks the table; then
// the roles swap and channel 0 starts at step 1, its step 0 being the reference already, so five
// steps make 5 + 4 blocks. Silence at step 3 leaves steps 0 to 2, and the second phase stops at 2.
// Silence at step 0 leaves nothing, which is the one case that logs an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, AmplitudeRun,
    ::testing::Values(RunCase{"FullTable",
                              5,
                              -1,
                              {{0, 0, 0},
                               {0, 0, 1},
                               {0, 0, 2},
                               {0, 0, 3},
                               {0, 0, 4},
                               {1, 1, 0},
                               {1, 2, 0},
                               {1, 3, 0},
                               {1, 4, 0}},
                              false},
                      RunCase{"CutInBlockFour",
                              5,
                              3,
                              {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {1, 1, 0}, {1, 2, 0}},
                              false},
                      RunCase{"OneStep", 1, -1, {{0, 0, 0}}, false},
                      RunCase{"CutToNothing", 5, 0, {{0, 0, 0}}, true}),
    [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

// A full run ends with channel 1 as reference, so the second run repeats the sequence only if the
// start resets both the reference and the steps.
TEST_F(CalibrationRun, ASecondAmplitudeRunStartsAgainFromChannelZeroAsReference) {
  Start(true);
  RecordCalibration();
  const std::vector<Block> table = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4},
                                    {1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {1, 4, 0}};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    seen.clear();
    stops = 0;
    in->StartAmplitudeCalibration(Frequency());
    RunToItsEnd();
    std::vector<Block> blocks;
    for (const Seen& s : seen) blocks.push_back({s.ref, s.step[0], s.step[1]});
    EXPECT_EQ(blocks, table);
    EXPECT_EQ(stops, 1);
  }
}

TEST_F(CalibrationRun, FullAmplitudeRunMakesBothChannelsReadAlikeAtEveryStep) {
  Start(true);
  RecordCalibration();
  in->StartAmplitudeCalibration(Frequency());
  RunToItsEnd();
  ASSERT_EQ(seen.size(), 9u);

  // Each block writes exactly one gain: the non-reference channel's at its step.
  const int written[9][2] = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4},
                             {0, 1}, {0, 2}, {0, 3}, {0, 4}};
  for (std::size_t b = 0; b < 9; ++b) {
    SCOPED_TRACE(b + 1);
    // The recorder copies the gains before the block is used, so what block b wrote shows first in
    // the snapshot of block b + 1. The last block has no successor and is compared with the final
    // table.
    const auto after = b + 1 < 9 ? seen[b + 1].gains : Gains(*in->CalibrIn());
    int changed = 0;
    for (int ch = 0; ch < 2; ++ch)
      for (int k = 0; k < 5; ++k)
        if (after[ch][k] != seen[b].gains[ch][k]) {
          ++changed;
          EXPECT_EQ(ch, written[b][0]);
          EXPECT_EQ(k, written[b][1]);
        }
    EXPECT_EQ(changed, 1);
    for (int ch = 0; ch < 2; ++ch)
      EXPECT_NEAR(seen[b].inputGain[ch], std::ldexp(1.0L, -seen[b].step[ch]), 1e-4L);
  }
  // This gain is the fixed point to which the other nine are matched, so the run must leave it at
  // exactly 1.
  EXPECT_EQ(in->CalibrIn()->FChannels[0].Steps[0].Gain, 1.0L);

  // Measure one block per step with both channels on it.
  std::vector<std::vector<long double>> amplitudes;
  // Returning 1 ends the measurement after this block, so each start below adds one pair of
  // amplitudes.
  in->AddBlockHandler([&](TDataMatrix& Data) {
    amplitudes.push_back({Amplitude(Data[0]), Amplitude(Data[1])});
    return 1;
  });
  // Reusing the calibration's block length keeps whole periods in the block; a partial period
  // would bias the mean and both halves.
  in->BlockSize = static_cast<std::int32_t>(seen[0].frames);
  for (int k = 0; k < 5; ++k) {
    ASSERT_TRUE(in->SetAttenuationStep(0, k) && in->SetAttenuationStep(1, k));
    stops = 0;
    in->StartMeasurement();
    RunToItsEnd();
  }
  ASSERT_EQ(amplitudes.size(), 5u);
  const long double reference = amplitudes[0][0];
  // Makes sure a real signal was captured before its amplitude is used as a divisor.
  EXPECT_GT(reference, 0.5L);
  // Uncorrected, step 4 would read about 1/16 of the reference, so agreement within 1e-3 shows
  // that the gains undo both the attenuation and the converters' mismatch.
  for (int k = 0; k < 5; ++k)
    for (int ch = 0; ch < 2; ++ch)
      EXPECT_NEAR(amplitudes[k][ch] / reference, 1.0L, 1e-3L) << "step " << k << " ch " << ch;
}

// One way of starting a run that passes its blocks to the given handler.
struct CorrectedCase {
  const char* name;
  std::function<void(TSignalIn&, TBlockHandler)> start;
};

void PrintTo(const CorrectedCase& c, std::ostream* os) { *os << c.name; }

class CorrectedRun : public CalibrationRun, public ::testing::WithParamInterface<CorrectedCase> {};

// The device corrects each sample as it converts it: the chain's handlers see (x - Offset) *
// Gain of the step in use, once, to the last bit of the correction done on its own.
TEST_P(CorrectedRun, HandsItsHandlersEverySampleCorrectedOnceAtTheStepInUse) {
  Start(false);  // silence: every sample is the converter's offset
  in->BlockSize = 1024;
  // Runs one block and returns a copy of it. The handler refers to the local Block, so the run has
  // to be over before this returns.
  const auto Capture = [this] {
    TDataMatrix Block;
    stops = 0;
    GetParam().start(*in, [&Block](TDataMatrix& Data) {
      Block = Data;
      return 1;
    });
    RunToItsEnd();
    return Block;
  };
  const TDataMatrix Raw = Capture();  // step 0 of a fresh table: offset 0, gain 1
  ASSERT_EQ(Raw.size(), 2u);
  // Values for which a second correction would show: a raw 0.004 on channel 0 becomes (0.004 -
  // 0.001) * 3 = 0.009, and corrected again 0.024.
  const long double Offset[2] = {0.001L, -0.002L}, Gain[2] = {3, 0.5L};
  TCalibrIn& Table = *in->CalibrIn();
  for (int c = 0; c < 2; ++c) Table.FChannels[c].Steps[0] = {Offset[c], Gain[c]};
  const TDataMatrix Corrected = Capture();
  ASSERT_EQ(Corrected.size(), 2u);
  for (int c = 0; c < 2; ++c) {
    ASSERT_EQ(Corrected[c].size(), 1024u);
    // The expected block comes from the same raw samples, corrected once in place by the table.
    // The comparison has no tolerance.
    TDataMatrix Expected = Raw;
    Table.Correct(Expected);
    EXPECT_EQ(Corrected[c], Expected[c]) << "channel " << c;
    // Guards against a comparison that passes because no correction took place on either side.
    EXPECT_NE(Corrected[c], Raw[c]) << "channel " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, CorrectedRun,
                         ::testing::Values(CorrectedCase{"Measurement",
                                                         [](TSignalIn& In, TBlockHandler Handler) {
                                                           // Removes the handler of the previous capture, which
                                                           // refers to a Block that no longer exists.
                                                           In.CalibrIn()->FHandlers.clear();
                                                           In.AddBlockHandler(std::move(Handler));
                                                           In.StartMeasurement();
                                                         }},
                                           CorrectedCase{"CalibrationStep",
                                                         [](TSignalIn& In, TBlockHandler Handler) {
                                                           In.StartCalibrationStep(
                                                               std::move(Handler));
                                                         }}),
                         [](const ::testing::TestParamInfo<CorrectedCase>& I) {
                           return std::string(I.param.name);
                         });

TEST_F(CalibrationRun, RunOnAnEmptyTableEndsAfterTheStartWithoutCapturing) {
  const struct {
    const char* line;
    bool offset;
  } cases[] = {{"Offset calibration: No attenuation steps left; run ended.", true},
               {"Amplitude calibration: No attenuation steps left; run ended.", false}};
  Start(false);
  in->CalibrIn()->SetStepCount(0);
  RecordCalibration();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    stops = 0;
    // Each case must find its own line, not one left by the case before it.
    lines.clear();
    if (c.offset)
      in->StartOffsetCalibration();
    else
      in->StartAmplitudeCalibration(1000);
    // The stop event comes only when messages are processed, even though the run has nothing to
    // do.
    EXPECT_EQ(stops, 0) << "the caller's start finishes before its stop handler runs";
    RunToItsEnd();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(stopSender, in.get());
    EXPECT_TRUE(Logged(c.line, false));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(platform::Accounts().openWaveIn, 0);
  }
}

TEST_F(ChainTest, StopHandlerSetDuringAnOffsetRunReplacesTheStepHandler) {
  UseCard(Config(sim::ClockMode::Stepped));
  MakeIn();
  RecordCalibration();
  // This handler is the one replaced below, so its count must stay at 0.
  CountStops();
  in->StartOffsetCalibration();
  Pump();
  int replaced = 0;
  void* sender = nullptr;
  in->SetOnStop([&](void* Sender) {
    ++replaced;
    sender = Sender;
  });
  // The device first discards a false buffer, so the first block of 480 frames is complete only
  // after both lengths.
  card->Advance(static_cast<std::size_t>(in->WaveIn()->FFalseLength + 480));
  Pump();
  // A further second of input would fill many more blocks if the run were still stepping; seen
  // must stay at 1.
  card->Advance(48000);
  Pump();
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(replaced, 1);
  // The chain's own step handler normally takes this event and later reports the chain as sender.
  // With that handler replaced, the device's event arrives directly and no next block is started.
  EXPECT_EQ(sender, in->WaveIn());
  EXPECT_EQ(stops, 0);
  EXPECT_FALSE(in->WaveIn()->FActive);
}

TEST(SignalWait, CoversTwoSecondsOfBlocksRoundedUp) {
  // The result is 2 * rate / block rounded up: 96000 / 5486 = 17.5 gives 18, and 88200 / 12000 =
  // 7.35 gives 8. A block of 0 gives 0 instead of a division by zero.
  const struct {
    std::uint32_t block, rate;
    std::int32_t blocks;
  } cases[] = {
      {4800, 48000, 20}, {5486, 48000, 18}, {12000, 44100, 8}, {1, 8000, 16000}, {0, 48000, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(TSignalIn::SignalWaitBlocks(c.block, c.rate), c.blocks) << c.block << " " << c.rate;
}

}  // namespace
}  // namespace chaintest
