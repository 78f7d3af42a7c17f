#include "localization/pose_recovery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "common/geometry.h"
#include "localization/beacon_model.h"
#include "tests/localization/room_scan.h"

namespace pellox {
namespace {

constexpr int kSamples = 1800;                                             // per revolution
const std::array<TPos, 3> kBeacons{{{-0.5, 1.5}, {2.5, 1.5}, {1, -1.5}}};  // the first run's

// A cluster exactly where the beacon at `b` lies seen from X: the model's range and bearing.
PostCluster ClusterAt(const Pose3& X, const TPos& b) {
  const Eigen::Vector2d z = BeaconMeasurement(X, b.X, b.Y);
  return {z(0) * std::cos(z(1)), z(0) * std::sin(z(1)), 9, z(0), z(1), 0.05};
}
// A cluster at a place in the robot frame.
PostCluster ClusterHere(double x, double y) {
  return {x, y, 9, Dist(x, y), std::atan2(y, x), 0.05};
}

// Fits the model exactly: no post-radius correction.
RecoveryParams Exact() {
  RecoveryParams p;
  p.post_radius = 0;
  return p;
}

std::vector<ScanPoint> Revolution(const Pose3& X, double noise, NoiseGenerator& rng,
                                  const std::vector<TPos>& clutter = {}) {
  std::vector<TPos> posts(kBeacons.begin(), kBeacons.end());
  posts.insert(posts.end(), clutter.begin(), clutter.end());
  return roomscan::Revolution(X, posts, noise, rng);
}

// Returns from the origin over a whole sweep: `range(bearing)` m, none where it is negative.
std::vector<ScanPoint> Sweep(const std::function<double(double)>& range) {
  std::vector<ScanPoint> pts;
  for (int i = 0; i < kSamples; ++i) {
    const double a = NormalizeAngle(-kPi + k2Pi * (i + 0.5) / kSamples);
    const double r = range(a);
    if (r > 0) pts.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return pts;
}

// Runs of returns, each kind in front of (or part of) a wall 3 m around.
TEST(PostClusters, OnlyPostsStandOut) {
  const double post = 0.015;  // rad: 6 cm at 2 m
  struct Case {
    const char* name;
    std::function<double(double)> range;
    int clusters;
    double bearing;  // rad, of the one cluster
  };
  const Case cases[] = {
      {"a closed wall", [](double) { return 3.0; }, 0, 0},
      {"a post before the wall", [&](double a) { return std::fabs(a - 0.5) < post ? 2 : 3; }, 1,
       0.5},
      {"a post across the sweep's start",
       [&](double a) { return std::fabs(NormalizeAngle(a - kPi)) < post ? 2 : 3; }, 1, kPi},
      {"a post in open space",
       [&](double a) { return std::fabs(a + 1) < post ? 2 : (a > 0 && a < 1 ? 3 : -1); }, 1, -1},
      {"a stray return", [](double a) { return std::fabs(a - 0.5) < 0.001 ? 1 : 3; }, 0, 0},
      {"a post with a stray return inside",
       [&](double a) {
         return std::fabs(a - 0.5) < 0.001 ? 1 : (std::fabs(a - 0.5) < post ? 2 : 3);
       },
       1, 0.5},
      {"two returns", [](double a) { return std::fabs(a - 0.5) < 0.0035 ? 2 : 3; }, 0, 0},
      {"a box face 40 cm wide", [](double a) { return std::fabs(a - 0.5) < 0.1 ? 2 : 3; }, 0, 0},
      {"a piece of wall between two drop-outs",
       [](double a) { return std::fabs(std::fabs(a - 0.5) - 0.03) < 0.015 ? -1 : 3; }, 0, 0},
      {"a piece of wall seen between two posts",
       [&](double a) { return std::fabs(std::fabs(a - 0.5) - 0.03) < post ? 2 : 3; }, 2, 0.5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<ScanPoint> pts = Sweep(k.range);
    const std::vector<PostCluster> c = ExtractPostClusters(pts);
    ASSERT_EQ(static_cast<int>(c.size()), k.clusters);
    if (k.clusters == 1) {
      EXPECT_NEAR(NormalizeAngle(c[0].bearing - k.bearing), 0, 0.002);
      EXPECT_NEAR(c[0].range, 2, 0.001);
      EXPECT_NEAR(c[0].x, c[0].range * std::cos(c[0].bearing), 1e-12);
    }
    if (k.clusters == 2) {  // the two posts, not the wall between them
      for (const PostCluster& p : c) EXPECT_NEAR(p.range, 2, 0.001);
    }
  }
}

// The emulated room: its walls, the three posts and a few stray returns; only the posts are
// found, each cluster where the scan processing's mean of the post's returns would be.
TEST(PostClusters, RoomWithPostsAndStrays) {
  NoiseGenerator rng;
  for (const Pose3& X : {Pose3(1, 0, 0.3), Pose3(0.2, 0.9, -2.9), Pose3(2.9, -2, 1.7)}) {
    std::vector<ScanPoint> pts = Revolution(X, 0.01, rng);
    for (size_t i = 100; i < pts.size(); i += 400) pts[i] = {0.4 * pts[i].x, 0.4 * pts[i].y};
    const std::vector<PostCluster> c = ExtractPostClusters(pts);
    ASSERT_EQ(c.size(), 3u);
    for (const PostCluster& p : c) {
      // Which post, and how far the mean lies in front of its centre.
      double nearest = 1e9;
      for (const TPos& b : kBeacons) {
        const Eigen::Vector2d z = BeaconMeasurement(X, b.X, b.Y);
        nearest = std::min(nearest, Dist(z(0) * std::cos(z(1)) - p.x, z(0) * std::sin(z(1)) - p.y));
      }
      EXPECT_LT(nearest, 0.04);
      EXPECT_GE(p.n, 3);
    }
  }
}

// Clusters made by the model, shuffled among clutter: the exact pose and association.
TEST(RecoverPose, ExactPoseFromModelClusters) {
  const Pose3 poses[] = {{1, 0, 0},         {0.2, -0.4, 3.1}, {1.5, 0.3, -3.1},    {2.0, 1.0, kPi},
                         {-0.2, 0.2, -2.5}, {1.2, -0.9, 1.0}, {0.9, 0.1, -kPi / 2}};
  for (const Pose3& X : poses) {
    SCOPED_TRACE(testing::Message() << X.transpose());
    std::vector<PostCluster> c = {ClusterHere(0.7, 0.4),     ClusterAt(X, kBeacons[2]),
                                  ClusterHere(-1.1, 1.6),    ClusterAt(X, kBeacons[0]),
                                  ClusterAt(X, kBeacons[1]), ClusterHere(2.2, -0.6)};
    const RecoveryParams p = Exact();
    const PoseRecovery r = RecoverPose(c, kBeacons, p);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_NEAR(r.pose(0), X(0), 1e-9);
    EXPECT_NEAR(r.pose(1), X(1), 1e-9);
    EXPECT_NEAR(NormalizeAngle(r.pose(2) - X(2)), 0, 1e-9);
    EXPECT_GT(r.pose(2), -kPi);
    EXPECT_LE(r.pose(2), kPi);
    EXPECT_EQ(r.association, (std::array<int, 3>{3, 4, 1}));
    EXPECT_LT(r.residual, 1e-12);
    EXPECT_LT(r.rms, 1e-9);
    EXPECT_EQ(r.candidates, 6);
    EXPECT_TRUE(r.reason.empty());
    // The covariance is (Jᵀ R⁻¹ J)⁻¹ of the three beacons at the pose.
    Eigen::Matrix3d info = Eigen::Matrix3d::Zero();
    for (const TPos& b : kBeacons) {
      const Eigen::Vector2d z = BeaconMeasurement(X, b.X, b.Y);
      const auto H = BeaconJacobian(b.X - X(0), b.Y - X(1), z(0));
      info += H.transpose() * Eigen::Vector2d(1 / p.range_var, 1 / p.bearing_var).asDiagonal() * H;
    }
    EXPECT_LT((r.cov * info - Eigen::Matrix3d::Identity()).norm(), 1e-9);
  }
}

// Refusals: too few clusters, too few of them beacons, a lay-out that looks alike from
// several poses.
TEST(RecoverPose, RefusesWhatDoesNotFixThePose) {
  const Pose3 X(1, 0.2, 0.4);
  const double s = 2 / std::sqrt(3.0);  // an equilateral triangle of side 2 about the origin
  const std::array<TPos, 3> triangle{{{0, s}, {-1, -s / 2}, {1, -s / 2}}};
  const Pose3 centre(0, 0, 0.3), aside(0.3, 0.2, -1.2);
  struct Case {
    const char* name;
    std::vector<PostCluster> clusters;
    std::array<TPos, 3> beacons;
    const char* reason;  // how the text starts
  };
  const Case cases[] = {
      {"none", {}, kBeacons, "found 0 beacon-like clusters, need 3"},
      {"one beacon alone",
       {ClusterAt(X, kBeacons[0])},
       kBeacons,
       "found 1 beacon-like cluster, need 3"},
      {"two beacons",
       {ClusterAt(X, kBeacons[0]), ClusterAt(X, kBeacons[2])},
       kBeacons,
       "found 2 beacon-like clusters, need 3"},
      {"one beacon among clutter",
       {ClusterHere(0.5, 0.5), ClusterAt(X, kBeacons[1]), ClusterHere(-1, 0.3)},
       kBeacons,
       "poor fit: residual"},
      {"two beacons among clutter",
       {ClusterHere(0.5, 0.5), ClusterAt(X, kBeacons[1]), ClusterHere(-1, 0.3),
        ClusterAt(X, kBeacons[0]), ClusterHere(0.1, -2.5)},
       kBeacons,
       "poor fit: residual"},
      {"an equilateral triangle seen from its centre",
       {ClusterAt(centre, triangle[0]), ClusterAt(centre, triangle[1]),
        ClusterAt(centre, triangle[2])},
       triangle,
       "ambiguous: two poses fit the beacons equally well (x "},
      {"an equilateral triangle seen from aside",
       {ClusterAt(aside, triangle[0]), ClusterAt(aside, triangle[1]),
        ClusterAt(aside, triangle[2])},
       triangle,
       "ambiguous: two poses fit the beacons equally well (x "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const PoseRecovery r = RecoverPose(k.clusters, k.beacons, Exact());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason.rfind(k.reason, 0), 0u) << r.reason;
  }
}

// A whole revolution with 1 cm range noise, alone and with four other posts in the room,
// through extraction and fit: within 2 cm and 1°,
// the error inside the covariance (χ² of 3 degrees of freedom at 99.9 %), for the default
// variances, the first-run "R:" ones and a tighter set.
TEST(RecoverPose, NoisyRevolution) {
  NoiseGenerator rng;
  RecoveryParams loose, tight;
  loose.bearing_var = 1e-3;  // the first-run "R:" figure
  tight.range_var = 0.005 * 0.005;
  tight.bearing_var = std::pow(0.3 * kDegToRad, 2);
  const Pose3 poses[] = {{1, 0, 0.3},       {0.2, 0.9, -2.9}, {2.9, -2, 1.7},   {1, 0.5, kPi},
                         {-0.9, -1, -3.13}, {2.2, 0.2, 0.9},  {0.4, -0.8, -1.4}};
  const std::vector<TPos> none, clutter{{0.5, 1.8}, {1.6, -0.3}, {3.0, -0.6}, {-1, 0.2}};
  for (const RecoveryParams& p : {RecoveryParams{}, loose, tight}) {
    for (const std::vector<TPos>& others : {none, clutter})
      for (const Pose3& X : poses) {
        SCOPED_TRACE(testing::Message() << X.transpose() << " bearing var " << p.bearing_var
                                        << " other posts " << others.size());
        const std::vector<ScanPoint> pts = Revolution(X, 0.01, rng, others);
        const PoseRecovery r = RecoverPose(ExtractPostClusters(pts), kBeacons, p);
        ASSERT_TRUE(r.ok) << r.reason;
        Eigen::Vector3d e = r.pose - X;
        e(2) = NormalizeAngle(e(2));
        EXPECT_LT(e.head<2>().norm(), 0.02);
        EXPECT_LT(std::fabs(e(2)), 1 * kDegToRad);
        EXPECT_LT(e.dot(r.cov.ldlt().solve(e)), 16.27) << r.cov;
        EXPECT_LT(r.residual, p.max_residual);
      }
  }
}

}  // namespace
}  // namespace pellox
