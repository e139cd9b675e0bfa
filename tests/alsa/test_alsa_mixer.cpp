// The ALSA driver's mixer on the private sound server: its "Master" (the null sink) and
// "Capture" (the sink's monitor) elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "fakes.h"
#include "platform/drivers/alsa/alsa_driver.h"
#include "sound_server.h"

namespace {

using namespace alsatest;

// Takes the first control of the type, or nullptr when the line has none. The pointer leads into
// the line's own list, so it is good only as long as that list stands unchanged.
const platform::MixerControlInfo* ControlOf(const platform::MixerLineInfo& line, DWORD type) {
  for (const auto& c : line.controls)
    if (c.type == type) return &c;
  return nullptr;
}

// What another client sees of an element: its first channel's raw value and its switch.
struct Seen {
  long raw = -1;
  bool on = false;
};

// Asks through a separate amixer process, so the answer doesn't come from the mixer under test.
// When the element's front left line is not in the output, the result keeps raw at -1 and the
// switch off, which fails a comparison with a real level.
Seen AsSeenByAmixer(const std::string& element) {
  const std::string text = Shell("amixer -D pulse sget " + element + " 2>&1");
  Seen seen;
  const std::string key = element == "Capture" ? "Capture " : "Playback ";
  const auto at = text.find("Front Left: " + key);
  if (at == std::string::npos) return seen;
  // "Front Left: " is 12 characters, so the sum lands on the first digit after the key and its
  // blank; atol stops at the blank behind the number.
  seen.raw = std::atol(text.c_str() + at + 12 + key.size());
  // The switch must stand on the same line: with the left channel off, the search would run on and
  // find the right channel's [on].
  seen.on =
      text.find("[on]", at) != std::string::npos && text.find("[on]", at) < text.find('\n', at);
  return seen;
}

class AlsaMixer : public ::testing::Test {
 protected:
  // Leaves volumes_ and mutes_ with index 0 for the speakers and 1 for the recording side, which
  // the case tables use as their destination. A failed ASSERT here keeps the test body from
  // running, so the tests may index both without checking.
  void SetUp() override {
    REQUIRE_SOUND_SERVER();
    ResetLevels();
    driver_ = platform::MakeAlsaDriver();
    ASSERT_NE(driver_, nullptr);
    ASSERT_GE(driver_->MixerCount(), 1u);
    mixer_ = driver_->Mixer(0);
    const auto& topology = mixer_->Topology();
    ASSERT_EQ(topology.size(), 2u);
    const auto& speakers = topology[0];
    const auto& recording = topology[1];
    ASSERT_EQ(speakers.componentType, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    ASSERT_EQ(recording.componentType, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    for (auto* line : {&speakers, &recording}) {
      const auto* volume = ControlOf(*line, MIXERCONTROL_CONTROLTYPE_VOLUME);
      const auto* mute = ControlOf(*line, MIXERCONTROL_CONTROLTYPE_MUTE);
      ASSERT_NE(volume, nullptr) << line->name;
      ASSERT_NE(mute, nullptr) << line->name;
      volumes_.push_back(volume->id);
      mutes_.push_back(mute->id);
    }
  }

  // The first channel's value. An empty answer gives 0xFFFFFFFF, which is neither a level
  // (0..65535) nor a switch (0 or 1), so no expected value can match it by chance.
  DWORD Value(DWORD id) {
    std::vector<DWORD> v;
    EXPECT_EQ(mixer_->GetValue(id, v), MMSYSERR_NOERROR);
    return v.empty() ? 0xFFFFFFFF : v[0];
  }

  std::unique_ptr<platform::Driver> driver_;
  platform::MixerDevice* mixer_ = nullptr;
  std::vector<DWORD> volumes_;  // speakers, recording
  std::vector<DWORD> mutes_;
};

TEST_F(AlsaMixer, TheServerMixerServesTheDefaultDevicesWithMasterAndCaptureAsDestinations) {
  EXPECT_EQ(mixer_->Name(), "Default (sound server)");
  EXPECT_EQ(driver_->MixerOfWaveIn(0), 0);
  EXPECT_EQ(driver_->MixerOfWaveOut(0), 0);
  const auto& topology = mixer_->Topology();
  EXPECT_EQ(topology[0].name, "Master");
  EXPECT_EQ(topology[1].name, "Capture");
  EXPECT_EQ(topology[0].channels, 2u);
  // The server's elements start at full level and sound on.
  for (int d = 0; d < 2; ++d) {
    std::vector<DWORD> v;
    ASSERT_EQ(mixer_->GetValue(volumes_[d], v), MMSYSERR_NOERROR);
    EXPECT_EQ(v, (std::vector<DWORD>{65535, 65535}));
    EXPECT_EQ(Value(mutes_[d]), 0u);
  }
  std::vector<platform::MixerListItem> items;
  // The two errors differ: a volume is a known control that has no list, while 12345 is no control
  // at all.
  EXPECT_EQ(mixer_->ListText(volumes_[0], items), MMSYSERR_INVALPARAM);
  EXPECT_EQ(mixer_->ListText(12345, items), MIXERR_INVALCONTROL);
}

TEST_F(AlsaMixer, OurWritesReachTheServerAndAreReportedOnce) {
  ChangeLog log;
  mixer_->SetListener(&log);
  struct Case {
    int destination;
    bool mute;
    std::vector<DWORD> value;
    const char* element;
    // The cube root of the level on the server's scale: 32768 of 65535 is 0.5, its cube root
    // 0.7937, times 65536 gives 52016; a quarter gives 0.63 and 41285. The mute rows expect the
    // same raw value as the row before, since muting must leave the volume alone.
    long raw;
    bool on;
  } cases[] = {
      // Half and a quarter of full amplitude, on the server's cubic scale of 0..65536.
      {0, false, {32768, 32768}, "Master", 52016, true},
      {0, true, {1}, "Master", 52016, false},
      {1, false, {16384, 16384}, "Capture", 41285, true},
      {1, true, {1}, "Capture", 41285, false},
  };
  for (const Case& c : cases) {
    const DWORD id = c.mute ? mutes_[c.destination] : volumes_[c.destination];
    ASSERT_EQ(mixer_->SetValue(id, c.value), MMSYSERR_NOERROR);
    std::vector<DWORD> back;
    ASSERT_EQ(mixer_->GetValue(id, back), MMSYSERR_NOERROR);
    EXPECT_EQ(back, c.value);
    const Seen seen = AsSeenByAmixer(c.element);
    EXPECT_EQ(seen.raw, c.raw) << c.element;
    EXPECT_EQ(seen.on, c.on) << c.element;
  }
  // A write of the value already there is no change.
  ASSERT_EQ(mixer_->SetValue(mutes_[1], {1}), MMSYSERR_NOERROR);
  // A change by another client is the barrier behind which every report of ours has arrived.
  Shell("amixer -q -D pulse sset Master unmute");
  // The first report for this control came from the second row's mute, so the second one is
  // amixer's unmute.
  ASSERT_TRUE(log.WaitFor(mutes_[0], 2));
  // Four rows and the unmute make five reports; a sixth would mean a double report or one for the
  // repeated mute.
  EXPECT_EQ(log.Ids(),
            (std::vector<DWORD>{volumes_[0], mutes_[0], volumes_[1], mutes_[1], mutes_[0]}));
  mixer_->SetListener(nullptr);
}

TEST_F(AlsaMixer, WritesOfAWrongShapeOrRangeAreRefused) {
  // A stereo volume needs one value for each channel. The count, the range and the id are refused
  // with different codes.
  EXPECT_EQ(mixer_->SetValue(volumes_[0], {1}), MMSYSERR_INVALPARAM);
  EXPECT_EQ(mixer_->SetValue(volumes_[0], {70000, 0}), MIXERR_INVALVALUE);
  EXPECT_EQ(mixer_->SetValue(mutes_[0], {2}), MIXERR_INVALVALUE);
  EXPECT_EQ(mixer_->SetValue(999, {0}), MIXERR_INVALCONTROL);
  // A refused write must leave no trace: full level is 65536 on the server's scale, 65535 on the
  // mixer's.
  EXPECT_EQ(AsSeenByAmixer("Master").raw, 65536);
}

// amixer writes a stereo level one channel at a time: two changes, each reported.
TEST_F(AlsaMixer, ChangesByAnotherClientAreReportedForTheChangedControlOnly) {
  ChangeLog log;
  mixer_->SetListener(&log);
  struct Case {
    const char* command;
    int destination;
    bool mute;
    // 0.4^3 is 0.064, times 65535 gives 4194; 0.25^3 is 0.015625 and gives 1024. "nocap" switches
    // recording off, which reads as a mute of 1.
    std::vector<DWORD> value;
  } cases[] = {
      // The server's 40% and 25% are 0.4^3 and 0.25^3 of full amplitude.
      {"Master 40%", 0, false, {4194, 4194}},  {"Master mute", 0, true, {1}},
      {"Capture 25%", 1, false, {1024, 1024}}, {"Capture nocap", 1, true, {1}},
      {"Master unmute", 0, true, {0}},
  };
  for (const Case& c : cases) {
    const DWORD id = c.mute ? mutes_[c.destination] : volumes_[c.destination];
    const std::size_t before = log.Ids().size();
    Shell(std::string("amixer -q -D pulse sset ") + c.command);
    // Reading the control takes in every pending change, so once it shows the new value every
    // report of this change has been made.
    const auto deadline = Clock::now() + Seconds(kPatienceSeconds);
    std::vector<DWORD> now;
    // After the first of amixer's two writes the channels differ, so the value doesn't match yet
    // and the loop goes on. Each pass waits for one more report of this control than the log
    // holds, or 0.2 s, and reads again.
    while (mixer_->GetValue(id, now) == MMSYSERR_NOERROR && now != c.value &&
           Clock::now() < deadline) {
      const std::vector<DWORD> seen = log.Ids();
      log.WaitFor(id, 1 + std::count(seen.begin(), seen.end(), id), Seconds(0.2));
    }
    EXPECT_EQ(now, c.value) << c.command;
    const std::vector<DWORD> ids = log.Ids();
    // Only a minimum is asked, as the number of reports depends on how amixer writes; what counts
    // is that none names another control.
    ASSERT_GT(ids.size(), before) << c.command;
    for (std::size_t i = before; i < ids.size(); ++i) EXPECT_EQ(ids[i], id) << c.command;
  }
  mixer_->SetListener(nullptr);
}

TEST_F(AlsaMixer, EveryElementIsBackAtItsValueAfterARestore) {
  std::vector<std::vector<DWORD>> saved;
  std::vector<DWORD> ids;
  for (const auto& dst : mixer_->Topology())
    for (const auto& c : dst.controls) {
      ids.push_back(c.id);
      saved.emplace_back();
      ASSERT_EQ(mixer_->GetValue(c.id, saved.back()), MMSYSERR_NOERROR);
    }
  const Seen master = AsSeenByAmixer("Master"), capture = AsSeenByAmixer("Capture");
  // Both volumes and both mutes are moved, half of them through the mixer and half by another
  // client, so the restore must also undo changes it didn't make.
  ASSERT_EQ(mixer_->SetValue(volumes_[0], {1000, 2000}), MMSYSERR_NOERROR);
  ASSERT_EQ(mixer_->SetValue(mutes_[1], {1}), MMSYSERR_NOERROR);
  Shell("amixer -q -D pulse sset Capture 5%");
  Shell("amixer -q -D pulse sset Master mute");
  for (std::size_t i = 0; i < ids.size(); ++i)
    ASSERT_EQ(mixer_->SetValue(ids[i], saved[i]), MMSYSERR_NOERROR);
  // A second loop, after the last write, so that a write which disturbs a control restored earlier
  // shows up.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::vector<DWORD> now;
    ASSERT_EQ(mixer_->GetValue(ids[i], now), MMSYSERR_NOERROR);
    EXPECT_EQ(now, saved[i]) << "control " << ids[i];
  }
  const Seen masterAfter = AsSeenByAmixer("Master"), captureAfter = AsSeenByAmixer("Capture");
  EXPECT_EQ(masterAfter.raw, master.raw);
  EXPECT_EQ(masterAfter.on, master.on);
  EXPECT_EQ(captureAfter.raw, capture.raw);
  EXPECT_EQ(captureAfter.on, capture.on);
}

}  // namespace

namespace {

using namespace alsatest;

WAVEFORMATEX Stereo48k() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = 48000;
  f.wBitsPerSample = 16;
  // Two channels of 16 bits make 4 bytes a frame; this and the byte rate must follow any change of
  // the fields above.
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = 48000 * 4;
  return f;
}

// Positions and lengths are in frames of two interleaved samples, and both channels go into one
// mean, hence 2.0 * frames. The caller must have waited for from + frames frames, and frames must
// not be 0.
double Rms(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t frames) {
  double sum = 0;
  for (std::size_t i = from * 2; i < (from + frames) * 2; ++i)
    sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / (2.0 * frames));
}

// The server turns a volume v of 0..65536 into the amplitude factor (v/65536)^3; the driver
// writes the level's cube root, so a level is the fraction of full amplitude recorded.
TEST_F(AlsaMixer, AVolumeWrittenIsTheFractionOfFullAmplitudeRecorded) {
  constexpr std::size_t kRate = 48000, kPeriod = 4800;
  RecordingSink sink(2);
  LoopSource source(MultiSine(kPeriod, 2), 2);
  // Declared after sink and source, so the streams are destroyed first, while the objects they
  // were given still exist.
  std::unique_ptr<platform::WaveStream> in, out;
  ASSERT_EQ(driver_->OpenWaveIn(0, Stereo48k(), 0, sink, in), MMSYSERR_NOERROR);
  ASSERT_EQ(driver_->OpenWaveOut(0, Stereo48k(), 0, source, out), MMSYSERR_NOERROR);
  ASSERT_EQ(in->Start(), MMSYSERR_NOERROR);
  ASSERT_EQ(out->Start(), MMSYSERR_NOERROR);
  // Levels are read over whole periods, from half a second after a change (the way round the
  // server takes less).
  auto levelAfter = [&](std::size_t mark) {
    // Skips 24000 frames (0.5 s) and takes 14400 (three periods, 0.3 s). Over whole periods the
    // RMS doesn't depend on where in the signal the window starts.
    const std::size_t from = mark + kRate / 2, frames = 3 * kPeriod;
    EXPECT_TRUE(sink.WaitFrames(from + frames, Seconds(kPatienceSeconds)));
    return Rms(sink.Samples(), from, frames);
  };
  std::size_t onset = 0;
  // Recording starts before playback, so the record opens with silence. Each pass waits for
  // another 0.1 s and searches from the beginning for a left sample above 1000; 0 stands for not
  // found yet.
  while (onset == 0) {
    ASSERT_TRUE(sink.WaitFrames(sink.Frames() + kRate / 10, Seconds(kPatienceSeconds)));
    const std::vector<std::int16_t> s = sink.Samples();
    for (std::size_t i = 0; i < s.size() / 2 && onset == 0; ++i)
      if (std::abs(s[i * 2]) > 1000) onset = i;
  }
  const double full = levelAfter(onset);
  ASSERT_GT(full, 3000);

  struct Case {
    int destination;
    bool mute;
    // Each row puts full level back, so every ratio is taken against the same state and not on top
    // of the row before.
    std::vector<DWORD> value, restore;
    double ratio;
  } cases[] = {
      {0, false, {32768, 32768}, {65535, 65535}, 0.5},
      {1, false, {32768, 32768}, {65535, 65535}, 0.5},
      {0, false, {16384, 16384}, {65535, 65535}, 0.25},
      {1, false, {8192, 8192}, {65535, 65535}, 0.125},
      {0, true, {1}, {0}, 0},
      {1, true, {1}, {0}, 0},
  };
  for (const Case& c : cases) {
    const DWORD id = c.mute ? mutes_[c.destination] : volumes_[c.destination];
    ASSERT_EQ(mixer_->SetValue(id, c.value), MMSYSERR_NOERROR);
    // The mark is taken after the write has returned, so the half second skipped counts from the
    // change.
    const double level = levelAfter(sink.Frames());
    // The fixed 0.001 leaves the mute rows some room, where the relative part is 0; at a ratio of
    // 0.5 the tolerance is 0.011.
    EXPECT_NEAR(level / full, c.ratio, 0.02 * c.ratio + 0.001) << "control " << id;
    ASSERT_EQ(mixer_->SetValue(id, c.restore), MMSYSERR_NOERROR);
  }
  // Full level once more at the end shows that the restores took effect and the reference did not
  // drift meanwhile.
  EXPECT_NEAR(levelAfter(sink.Frames()) / full, 1.0, 0.01);
}

}  // namespace
