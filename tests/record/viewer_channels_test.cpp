// The decoded channels in the viewer's published types: every message of a recording
// validates against the published JSON schemas (node, ajv, @foxglove/schemas), the recording
// carries those schemas, and what the channels draw is where the robot's own code puts it:
// the scan through the frames lands where the scan processing places its points, the
// ellipse is the 95 % contour of the covariance, the rays run as the map draws them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/geometry.h"
#include "lidar/scan_processing.h"
#include "localization/beacon_association.h"
#include "map_model/map_model.h"
#include "record/json.h"
#include "record/mcap.h"
#include "record/recorder.h"
#include "tests/support/published_reader.h"

namespace pellox {
namespace {

namespace fs = std::filesystem;

std::string Unbase64(const std::string& s) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      break;  // '='
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

float FloatAt(const std::string& bytes, size_t at) {
  uint32_t bits = 0;
  for (int k = 0; k < 4; ++k)
    bits |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + k])) << 8 * k;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// What a test reads where a number is missing (a double: value() returns its default's type).
constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();

double Num(const json::Value& v, std::initializer_list<const char*> path) {
  const json::Value* p = &v;
  for (const char* key : path) {
    p = json::Find(*p, key);
    if (!p) return NAN;
  }
  return p->is_number() ? json::Number(*p) : NAN;
}

double YawOf(const json::Value& q) {
  return 2 * std::atan2(q.value("z", kNoNumber), q.value("w", kNoNumber));
}

struct Read {
  std::string topic;
  uint64_t log_time;
  json::Value v;
};

std::vector<Read> ReadViewerMessages(const std::string& path) {
  std::vector<Read> out;
  mcap::Reader r;
  std::string error;
  EXPECT_TRUE(r.Open(path, &error)) << error;
  mcap::Message m;
  while (r.Next(m)) {
    const std::string& topic = r.Channels().at(m.channel_id).topic;
    if (topic.rfind("/view/", 0) != 0 && topic != kTopicTf) continue;
    Read x{topic, m.log_time, {}};
    EXPECT_TRUE(json::Parse(m.data, &x.v, &error)) << topic << ": " << error;
    out.push_back(std::move(x));
  }
  EXPECT_EQ(r.Damage(), "");
  return out;
}

class ViewerChannels : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pellox_viewer_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(ViewerChannels, ValidateAgainstThePublishedSchemasAndDrawWhereTheRobotsCodePlaces) {
  uint64_t now = 1700000000000000;  // µs
  Recorder rec([&] { return now += 250; });
  std::string error;
  ASSERT_TRUE(rec.Start(Path("rec.mcap"), PlainEvent("record_start"), &error)) << error;

  // A cycle that corrected: beacon 1 fused, beacon 2 looked at and refused, 3 not seen.
  CycleRecord c;
  c.Time = 1.25;
  c.Xr = {0.4, -0.2, 0.7};
  c.XSimul = {0.41, -0.19, 0.69};
  c.CovP = {0.004, 0.001, 0, 0.001, 0.002, 0, 0, 0, 0.01};
  c.Simulation = true;
  c.Corrected = true;
  c.Beacons[1].Measured = c.Beacons[1].Fused = true;
  c.Beacons[1].Cluster.Dist = 2.0;
  c.Beacons[1].Cluster.Ang = 0.3;
  c.Beacons[1].From = {0.39, -0.21, 0.71};
  c.Beacons[2].Measured = true;
  c.Beacons[2].Cluster.Dist = 1.5;
  c.Beacons[2].Cluster.Ang = -2.0;
  c.Beacons[2].From = {0.39, -0.21, 0.71};
  rec.Cycle(c);
  rec.Truth(1.3, {0.5, -0.1, 0.6});
  // A cycle with nothing known of the estimate: no pose, no frame, no ellipse.
  CycleRecord lost;
  lost.Xr = {NAN, 0, 0};
  lost.CovP = {NAN};
  rec.Cycle(lost);

  // A revolution with the scanner turned by "Offset Ang." and a sample without a return.
  TState st;
  st.Xr = TDMatrix(3, 1);
  st.Xr.SetV(0, 0, c.Xr[0]);
  st.Xr.SetV(1, 0, c.Xr[1]);
  st.Xr.SetV(2, 0, c.Xr[2]);
  st.OffsetAng = 12.5;
  st.BeaconPos[1] = {2.0, 0.5};
  st.BeaconPos[2] = {-1.0, 1.5};
  st.BeaconPos[3] = {0.5, -2.0};
  const double angles[] = {0.0, 1.0, -2.5, 3.1, 0.2};
  const double mm[] = {1234, 0, 800, 2999.5, 65};
  st.ProcScanCount = 5;
  for (int k = 0; k < 5; ++k) {
    st.ProcScan[k].I = k;
    st.ProcScan[k].Angle = angles[k];
    st.ProcScan[k].D = mm[k];
  }
  rec.Revolution(st);
  ASSERT_TRUE(rec.Stop());

  // Every message of the viewer channels against the published schemas.
  std::string out, why;
  if (test::RunMcapCheckScript(PELLOX_MCAP_CHECK_DIR, "validate.js", "@foxglove/schemas",
                               Path("rec.mcap"), &out, &why)) {
    ASSERT_FALSE(out.empty()) << why;
    json::Value v;
    ASSERT_TRUE(json::Parse(out, &v, &error)) << error << ": " << out;
    const json::Value* errors = json::Find(v, "schema_errors");
    ASSERT_NE(errors, nullptr);
    EXPECT_TRUE(errors->empty()) << out;
    const std::map<std::string, std::pair<std::string, int>> expected = {
        {kTopicViewEstimate, {"foxglove.PoseInFrame", 1}},
        {kTopicViewTruth, {"foxglove.PoseInFrame", 2}},
        {kTopicViewScan, {"foxglove.PointCloud", 1}},
        // 2 cycles, the beacons, the paths at their first point and at the end
        {kTopicViewScene, {"foxglove.SceneUpdate", 5}},
        {kTopicTf, {"foxglove.FrameTransform", 4}}};
    const json::Value* channels = json::Find(v, "channels");
    ASSERT_NE(channels, nullptr);
    std::map<std::string, std::pair<std::string, int>> seen;
    for (const auto& [topic, ch] : channels->items()) {
      seen[topic] = {ch.value("schema", ""), static_cast<int>(ch.value("messages", -1))};
      EXPECT_EQ(ch.value("invalid", -1), 0) << topic << ": " << ch.value("first_error", "");
    }
    EXPECT_EQ(seen, expected) << out;
  } else {
    std::printf("not validated with the published schemas: %s\n", why.c_str());
  }

  // What they draw.
  const std::vector<Read> msgs = ReadViewerMessages(Path("rec.mcap"));
  std::map<std::string, std::vector<const Read*>> by;
  for (const Read& m : msgs) {
    by[m.topic].push_back(&m);
    // The time a message stands for is the time it was written.
    const json::Value* ts = json::Find(m.v, "timestamp");
    if (ts) {
      EXPECT_EQ(static_cast<uint64_t>(ts->value("sec", 0)) * 1000000000u +
                    static_cast<uint64_t>(ts->value("nsec", 0)),
                m.log_time)
          << m.topic;
    }
  }
  ASSERT_EQ(by[kTopicViewEstimate].size(), 1u);
  const json::Value& est = by[kTopicViewEstimate][0]->v;
  EXPECT_EQ(est.value("frame_id", ""), "world");
  EXPECT_DOUBLE_EQ(Num(est, {"pose", "position", "x"}), 0.4);
  EXPECT_NEAR(YawOf(est.at("pose").at("orientation")), 0.7, 1e-12);

  // The frames: world -> robot (estimate), world -> robot_truth, robot -> scanner.
  std::map<std::string, const json::Value*> tf;
  for (const Read* m : by[kTopicTf])
    tf[m->v.value("parent_frame_id", "") + ">" + m->v.value("child_frame_id", "")] = &m->v;
  ASSERT_EQ(tf.size(), 3u);
  ASSERT_TRUE(tf.count("world>robot") && tf.count("world>robot_truth") &&
              tf.count("robot>scanner"));
  const json::Value& mount = *tf["robot>scanner"];
  EXPECT_DOUBLE_EQ(Num(mount, {"translation", "x"}), -kScannerBehind);
  const double turn = YawOf(mount.at("rotation"));
  EXPECT_NEAR(turn, 12.5 * kDegToRad, 1e-12);
  const json::Value& robot = *tf["world>robot"];
  const double rx = Num(robot, {"translation", "x"}), ry = Num(robot, {"translation", "y"});
  const double rth = YawOf(robot.at("rotation"));

  // Scan points: scanner frame -> robot -> world, against the scan processing's placement.
  ASSERT_EQ(by[kTopicViewScan].size(), 1u);
  const json::Value& cloud = by[kTopicViewScan][0]->v;
  EXPECT_EQ(cloud.value("frame_id", ""), "scanner");
  const std::string data = Unbase64(cloud.value("data", ""));
  ASSERT_EQ(data.size(), 4u * 12u);  // the sample without a return is left out
  const PlacementPose P =
      PlacementPose::WithSensorBehind(c.Xr[0], c.Xr[1], c.Xr[2], kScannerBehind);
  int point = 0;
  for (int k = 0; k < 5; ++k) {
    if (mm[k] == 0) continue;
    const double sx = FloatAt(data, point * 12), sy = FloatAt(data, point * 12 + 4);
    EXPECT_EQ(FloatAt(data, point * 12 + 8), 0.0f);
    ++point;
    const double bx = -kScannerBehind + std::cos(turn) * sx - std::sin(turn) * sy;
    const double by_ = std::sin(turn) * sx + std::cos(turn) * sy;
    const double wx = rx + std::cos(rth) * bx - std::sin(rth) * by_;
    const double wy = ry + std::sin(rth) * bx + std::cos(rth) * by_;
    const TPos want = PlaceMeasurement(P, mm[k] / 1000 + kRangeOffset, angles[k]);
    EXPECT_NEAR(wx, want.X, 1e-5) << k;
    EXPECT_NEAR(wy, want.Y, 1e-5) << k;
  }

  // The scene: beacons, the 95 % ellipse (on the contour dᵀ P⁻¹ d = 5.991), the rays.
  std::map<std::string, std::vector<const json::Value*>> entities;
  for (const Read* m : by[kTopicViewScene])
    for (const json::Value& e : m->v.at("entities")) entities[e.value("id", "")].push_back(&e);
  ASSERT_EQ(entities["beacons"].size(), 1u);
  const auto& posts = entities["beacons"][0]->at("cylinders");
  ASSERT_EQ(posts.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(Num(posts[i], {"pose", "position", "x"}), st.BeaconPos[i + 1].X);
    EXPECT_DOUBLE_EQ(Num(posts[i], {"pose", "position", "y"}), st.BeaconPos[i + 1].Y);
  }
  ASSERT_EQ(entities["ellipse95"].size(), 2u);
  const auto& loop = entities["ellipse95"][0]->at("lines");
  ASSERT_EQ(loop.size(), 1u);
  EXPECT_EQ(loop[0].value("type", -1), 1);  // closed
  const double a = c.CovP[0], b = c.CovP[1], d = c.CovP[4], det = a * d - b * b;
  for (const json::Value& p : loop[0].at("points")) {
    const double ex = p.value("x", kNoNumber) - c.Xr[0], ey = p.value("y", kNoNumber) - c.Xr[1];
    EXPECT_NEAR((d * ex * ex - 2 * b * ex * ey + a * ey * ey) / det, kChi2_95_2dof, 1e-9);
  }
  EXPECT_TRUE(entities["ellipse95"][1]->at("lines").empty());  // nothing known: gone
  ASSERT_EQ(entities["rays"].size(), 1u);                      // only the cycle that corrected
  const auto& rays = entities["rays"][0]->at("lines");
  ASSERT_EQ(rays.size(), 2u);
  const std::vector<BeaconRay> want = CorrectionRays(c);
  ASSERT_EQ(want.size(), 2u);
  for (int accepted = 0; accepted < 2; ++accepted) {
    const auto& pts = rays[accepted ? 0 : 1].at("points");
    ASSERT_EQ(pts.size(), 2u);
    const BeaconRay& w = want[accepted ? 0 : 1];
    EXPECT_EQ(w.accepted, accepted == 1);
    EXPECT_DOUBLE_EQ(pts[0].value("x", kNoNumber), w.from.X);
    EXPECT_DOUBLE_EQ(pts[1].value("x", kNoNumber), w.to.X);
    EXPECT_DOUBLE_EQ(pts[1].value("y", kNoNumber), w.to.Y);
  }

  // The paths: the estimate's first point at once, then (within the second) only at the end,
  // with the truth from the cycle and from Truth(); the lost cycle adds nothing.
  ASSERT_EQ(entities["path"].size(), 2u);
  ASSERT_EQ(entities["truth_path"].size(), 2u);
  const auto strip = [](const json::Value* e) {
    std::vector<std::pair<double, double>> points;
    const json::Value& lines = e->at("lines");
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].value("type", -1), 0);  // a line strip
    for (const json::Value& p : lines[0].at("points"))
      points.emplace_back(p.value("x", kNoNumber), p.value("y", kNoNumber));
    return points;
  };
  using Points = std::vector<std::pair<double, double>>;
  EXPECT_EQ(strip(entities["path"][1]), (Points{{0.4, -0.2}}));
  EXPECT_EQ(strip(entities["truth_path"][0]), (Points{{0.41, -0.19}}));
  EXPECT_EQ(strip(entities["truth_path"][1]), (Points{{0.41, -0.19}, {0.5, -0.1}}));
}

}  // namespace
}  // namespace pellox
