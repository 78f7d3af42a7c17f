#include "sim/noise.h"

#include <gtest/gtest.h>

namespace pellox {
namespace {

// The first draws of seed 5489, worked out from the documented formula by an independent
// implementation of the Mersenne Twister: another program can replay these exactly.
TEST(NoiseGenerator, FirstDrawsOfTheDefaultSeed) {
  NoiseGenerator uniform;
  EXPECT_DOUBLE_EQ(uniform.Uniform(), 0.8147236863931789);
  EXPECT_DOUBLE_EQ(uniform.Uniform(), 0.9057919370756192);

  NoiseGenerator g;
  EXPECT_DOUBLE_EQ(g.Gauss(1.0), 1.5238436000629154);
  EXPECT_DOUBLE_EQ(g.Gauss(1.0), 0.44585498271732377);
  EXPECT_DOUBLE_EQ(g.Gauss(1.0), 1.1572072939140188);
  // A zero deviation gives exactly 0 and still takes its two uniforms.
  EXPECT_EQ(g.Gauss(0.0), 0.0);
  EXPECT_DOUBLE_EQ(g.Gauss(0.5), 1.226207798373285);
}

TEST(NoiseGenerator, SeedRestartsTheSequence) {
  NoiseGenerator a(7), b;
  b.Gauss(1);
  b.Seed(7);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.Gauss(0.3), b.Gauss(0.3));
}

// A generator put back from its state text draws what the original draws from there on.
TEST(NoiseGenerator, StateTextResumesTheSameDraws) {
  NoiseGenerator a(77);
  for (int i = 0; i < 1000; ++i) a.Gauss(1.0);
  NoiseGenerator b;
  ASSERT_TRUE(b.SetState(a.State()));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b.Gauss(1.0), a.Gauss(1.0));
  const std::string before = b.State();
  EXPECT_FALSE(b.SetState("not a generator"));
  EXPECT_EQ(b.State(), before);
}

}  // namespace
}  // namespace pellox
