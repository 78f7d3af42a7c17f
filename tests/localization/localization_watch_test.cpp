// The watch over the localization: when it says lost, why, when it is found again, and what
// it counts; and the coarse encoder's odometry noise.
#include "localization/localization_watch.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>

#include "localization/motion_model.h"
#include "localization/odometry_noise.h"

namespace pellox {
namespace {

// Expected texts such as "4 revolutions" depend on these default values.
const LocalizationParams kP;

TEST(LocalizationWatch, LostOnlyAfterTheStatedRevolutionsWithBeaconsSeenAndNoneAccepted) {
  struct Case {
    const char* what;
    int clusters, accepted;
    bool lost;
  } cases[] = {
      {"beacons seen, none accepted", 3, 0, true},
      {"too few clusters to say", kP.lost_min_clusters - 1, 0, false},
      {"one accepted each time", 3, 1, false},
  };
  for (const Case& c : cases) {
    // Round accumulates its counts in the watch, so every case starts with a new one.
    LocalizationWatch w;
    WatchEvent e;
    for (int i = 0; i < kP.lost_revolutions; ++i) {
      // Checked before each call, so the loss may come with the last of the rounds and no sooner.
      EXPECT_FALSE(w.Lost()) << c.what;
      e = w.Round(0.1 * i, c.clusters, c.accepted, nullptr, 0, kP);
    }
    EXPECT_EQ(w.Lost(), c.lost) << c.what;
    if (c.lost) {
      EXPECT_EQ(e.kind, WatchEvent::Kind::kLost);
      // The cause is searched for a fragment, which leaves the rest of the wording free to change.
      EXPECT_NE(e.cause.find("no beacon accepted in 4 revolutions"), std::string::npos) << e.cause;
      EXPECT_EQ(w.Losses(), 1);
    }
  }
}

TEST(LocalizationWatch, LostOnInnovationsPersistentlyBeyondTheirBound) {
  LocalizationWatch w;
  // The run of bad innovations goes 3, 0, 3, 6 over the four calls, so its limit lies above 3 and
  // is no more than 6. Every round accepts at least one beacon, which keeps the other cause, none
  // accepted, out of play.
  const double bad[3] = {50, 60, 70};
  const double good[1] = {1};
  w.Round(0, 3, 3, bad, 3, kP);
  w.Round(0.1, 3, 1, good, 1, kP);  // one fitting innovation breaks the run
  EXPECT_FALSE(w.Lost());
  w.Round(0.2, 3, 3, bad, 3, kP);
  const WatchEvent e = w.Round(0.3, 3, 3, bad, 3, kP);
  ASSERT_TRUE(w.Lost());
  EXPECT_NE(e.cause.find("6 corrections in a row"), std::string::npos) << e.cause;
}

TEST(LocalizationWatch, FoundAgainCountsTheRecoveryAndTheTimeLost) {
  LocalizationWatch w;
  // Every round carries time 1.0, so the loss starts at 1.0 whichever round declares it.
  for (int i = 0; i < kP.lost_revolutions; ++i) w.Round(1.0, 3, 0, nullptr, 0, kP);
  ASSERT_TRUE(w.Lost());
  // While lost, the time runs on up to the moment asked about: 1.5 - 1.0 = 0.5.
  EXPECT_DOUBLE_EQ(w.TimeLost(1.5), 0.5);
  const WatchEvent e = w.Found(2.0, "fit");
  EXPECT_EQ(e.kind, WatchEvent::Kind::kFound);
  EXPECT_EQ(w.Status(), LocStatus::kFoundAgain);
  EXPECT_EQ(w.Recoveries(), 1);
  // Found at 2.0 closed the interval, so asking at 10 still gives 2.0 - 1.0 = 1.0.
  EXPECT_DOUBLE_EQ(w.TimeLost(10), 1.0);
  EXPECT_FALSE(w.Settle(2.0 + kP.found_show_s / 2, kP));
  // The found-again status lasts found_show_s, and the end of that time already counts as settled.
  EXPECT_TRUE(w.Settle(2.0 + kP.found_show_s, kP));
  EXPECT_EQ(w.Status(), LocStatus::kTracking);
  // A "Find position" while tracking is no recovery from a loss.
  w.Found(20, "fit");
  EXPECT_EQ(w.Recoveries(), 1);
}

TEST(LocalizationWatch, LostThenTwoFittingBeaconsAcceptedIsFoundAgain) {
  LocalizationWatch w;
  for (int i = 0; i < kP.lost_revolutions; ++i) w.Round(0, 3, 0, nullptr, 0, kP);
  const double one[1] = {1};
  // A single fitting beacon is not enough to end a loss; the next round brings two and does,
  // without a call to Found.
  EXPECT_EQ(w.Round(1, 3, 1, one, 1, kP).kind, WatchEvent::Kind::kNone);
  const double two[2] = {1, 2};
  EXPECT_EQ(w.Round(2, 3, 2, two, 2, kP).kind, WatchEvent::Kind::kFound);
  EXPECT_EQ(w.Recoveries(), 1);
}

TEST(EncoderStepNoise, IsTheWheelVariancesCarriedByTheWheelStepJacobian) {
  const double m = 0.04105, W = 0.188;
  const double l = 2, r = 3;
  // The expected value is J * V * J^T, with V the diagonal of the two wheel variances and J the
  // derivative of travel and turn by the left and right ticks.
  const Eigen::Matrix2d Q = EncoderStepNoise(l, r, true, kP, m, W);
  // By finite differences of the one wheel step.
  const auto step = [&](double a, double b) {
    const StepTravel t = WheelStep(a, b, m, W);
    return Eigen::Vector2d(t.D, t.Delta_Theta);
  };
  Eigen::Matrix2d J;
  // Central differences: the inputs lie 2e-6 ticks apart, hence the divisor. Column 0 belongs to
  // the left wheel, column 1 to the right.
  J.col(0) = (step(l + 1e-6, r) - step(l - 1e-6, r)) / 2e-6;
  J.col(1) = (step(l, r + 1e-6) - step(l, r - 1e-6)) / 2e-6;
  const auto var = [&](double ticks) {
    // A fixed part plus a part growing with the square of the step, so its direction does not
    // matter and a step of 0 still leaves count_var.
    return kP.count_var + (kP.step_sd * ticks) * (kP.step_sd * ticks);
  };
  // Keep the explicit Matrix2d: with auto, Eigen would hold an unevaluated expression referring to
  // temporaries that are gone after this line.
  const Eigen::Matrix2d expected = J * Eigen::Vector2d(var(l), var(r)).asDiagonal() * J.transpose();
  EXPECT_TRUE(Q.isApprox(expected, 1e-6)) << Q << "\n" << expected;
  // A robot at rest reads no jitter; one commanded to turn does, even on a step of 0.
  EXPECT_TRUE(EncoderStepNoise(0, 0, false, kP, m, W).isZero());
  // Entry (1, 1) is the variance of the turn.
  EXPECT_GT(EncoderStepNoise(0, 0, true, kP, m, W)(1, 1), 0);
}

}  // namespace
}  // namespace pellox
