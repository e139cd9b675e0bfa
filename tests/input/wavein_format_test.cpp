// The input's choice of sample format: the widest the card records natively, the 16-bit format
// where it offers none or the wide one does not open, and the resolution that arrives.
#include <cmath>
#include <set>
#include <string>

#include "tests/input/wavein_fixture.h"

namespace wavetest {
namespace {

struct FormatCase {
  const char* name;
  int cardBits;
  unsigned failingOpen;  // the open that fails (0: none)
  WORD bits;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class WaveInFormat : public WaveInTest, public ::testing::WithParamInterface<FormatCase> {};

// Opens on a card with the case's resolution, a faint noise on a silent input, and captures one
// block.
TEST_P(WaveInFormat, OpensTheWidestFormatTheCardRecordsAndSaysItInTheLog) {
  const FormatCase& c = GetParam();
  sim::Config config = SteppedConfig();
  config.bits = c.cardBits;
  config.settled = true;
  UseCard(config);
  if (c.failingOpen != 0) platform::faults::Fail("waveInOpen", WAVERR_BADFORMAT, c.failingOpen);
  Create();
  ASSERT_TRUE(success);
  EXPECT_EQ(in->GetBitsPerSample(), c.bits);
  const std::string format = "Channels=2, Sampling=48000, Bits=" + std::to_string(c.bits);
  EXPECT_TRUE(Logged("WaveIn: \"Simulated sound card\": Set format: " + format + ".", true));
  Capturing();
  EXPECT_TRUE(Logged("WaveIn: Start: " + format + ".", true));
  card->Advance(in->FBlockSize);
  Pump();
  EXPECT_EQ(blocks, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, WaveInFormat,
    ::testing::Values(FormatCase{"Bits16OffersNothingWider", 16, 0, 16},
                      FormatCase{"Bits24", 24, 0, 24}, FormatCase{"Bits32", 32, 0, 32},
                      // The fifth open is the test of the wide format after the rate search.
                      FormatCase{"Bits24ThatDoesNotOpenFallsBackTo16", 24, 5, 16}),
    CaseName{});

// The distinct values of a block, and whether every one lies on the grid of Bits.
struct Spread {
  std::size_t values = 0;
  bool onGrid = true;
};

Spread Of(const TDataMatrix& Block, int Bits) {
  const long double scale = std::ldexp(1.0L, Bits - 1) - 0.5L;
  std::set<long double> seen;
  Spread s;
  for (const TDataVector& channel : Block)
    for (long double x : channel) {
      seen.insert(x);
      const long double code = x * scale;
      s.onGrid = s.onGrid && std::fabs(code - std::nearbyint(code)) < 1e-6L;
    }
  s.values = seen.size();
  return s;
}

TEST_F(WaveInTest, ACardOf24BitsDeliversNoiseFarBelowThe16BitStep) {
  // A noise of 1e-6 of full scale: a thirtieth of the 16-bit step, eight 24-bit steps.
  for (int bits : {16, 24}) {
    SCOPED_TRACE(bits);
    in.reset();
    sim::Config config = SteppedConfig();
    config.bits = bits;
    config.settled = true;
    config.noise = 1e-6L;
    UseCard(config);
    blocks = 0;
    Capturing();
    card->Advance(in->FBlockSize);
    Pump();
    ASSERT_EQ(blocks, 1);
    const Spread s = Of(lastBlock, bits);
    EXPECT_TRUE(s.onGrid);
    if (bits == 16) {
      EXPECT_LE(s.values, 3u) << "the noise hides below one step";
    } else {
      EXPECT_GE(s.values, 30u) << "the noise is resolved";
    }
  }
}

}  // namespace
}  // namespace wavetest
