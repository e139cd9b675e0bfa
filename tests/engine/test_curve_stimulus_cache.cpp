// The kept curve stimuli: made once per rate, resolution and range, the same as made afresh.
#include <gtest/gtest.h>

#include <string>

#include "engine/curve_stimulus_cache.h"

namespace {

// kSixth differs from kThird only in resolution and kOtherRate only in rate, so a key that ignored
// either field would make Has answer wrongly.
const curve::StimulusRequest kThird{48000, 3, 100, 2000};
const curve::StimulusRequest kSixth{48000, 6, 100, 2000};
const curve::StimulusRequest kOtherRate{44100, 3, 100, 2000};

TEST(StimulusCache, MakesEachStimulusOnceAndGivesTheSameSamples) {
  curve::StimulusCache cache;
  EXPECT_FALSE(cache.Has(kThird));
  curve::Stimulus first, second, fresh;
  ASSERT_TRUE(cache.Get(kThird, first));
  EXPECT_TRUE(cache.Has(kThird));
  ASSERT_TRUE(cache.Get(kThird, second));
  // Made stays at one after two Gets, so the second came from the kept copy; `fresh` bypasses the
  // cache and is the reference.
  EXPECT_EQ(cache.Made(), 1);
  ASSERT_TRUE(curve::MakeStimulus(kThird, fresh));
  EXPECT_EQ(second.samples, fresh.samples);
  EXPECT_EQ(second.bins, fresh.bins);
  EXPECT_FALSE(cache.Has(kSixth));
  EXPECT_FALSE(cache.Has(kOtherRate));
}

TEST(StimulusCache, KeepsTheNewestUpToItsCapacity) {
  curve::StimulusCache cache(2);
  curve::Stimulus s;
  // Three different requests against a capacity of 2: the third Get pushes out kThird, the oldest,
  // while Made counts all three.
  for (const curve::StimulusRequest& r : {kThird, kSixth, kOtherRate}) ASSERT_TRUE(cache.Get(r, s));
  EXPECT_FALSE(cache.Has(kThird));
  EXPECT_TRUE(cache.Has(kSixth));
  EXPECT_TRUE(cache.Has(kOtherRate));
  EXPECT_EQ(cache.Made(), 3);
}

TEST(StimulusCache, RefusesWhatMakeStimulusRefusesAndKeepsNothing) {
  curve::StimulusCache cache;
  curve::Stimulus s;
  std::string error;
  const curve::StimulusRequest bad{48000, 5, 100, 2000};
  EXPECT_FALSE(cache.Get(bad, s, &error));
  EXPECT_FALSE(error.empty());
  // A refused request must leave no entry, or Has would report a stimulus that was never made.
  EXPECT_FALSE(cache.Has(bad));
}

}  // namespace
