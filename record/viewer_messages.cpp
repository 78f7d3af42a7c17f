/*
 * Builds the JSON texts of the viewer's messages from poses, scans, beacons, cycle records and
 * paths. Small helpers make the common parts (time, vector, turn, colour, line), and Scene wraps
 * entities in one update. Poses and transforms with a non-finite number give an empty string,
 * which the caller can take as "no message"; scenes and scans mostly leave out the bad element
 * instead. Positions are in metres in the world frame, except for transforms and scan points,
 * which name their own frames.
 */
#include "record/viewer_messages.h"

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/geometry.h"
#include "lidar/scan_processing.h"
#include "map_model/map_model.h"
#include "record/json.h"

namespace pellox::viewer {

namespace {

using json::Value;

// Splits nanoseconds into whole seconds and the rest: 1,500,000,000 gives sec 1 and nsec
// 500,000,000.
Value Time(uint64_t ns) { return {{"sec", ns / 1000000000u}, {"nsec", ns % 1000000000u}}; }

Value Vec3(double x, double y, double z) { return {{"x", x}, {"y", y}, {"z", z}}; }

// A turn by θ about the vertical axis.
Value Yaw(double theta) {
  // A unit quaternion takes the half angle: a turn by π gives z = 1 and w = 0.
  return {{"x", 0}, {"y", 0}, {"z", std::sin(theta / 2)}, {"w", std::cos(theta / 2)}};
}

Value PoseOf(double x, double y, double theta) {
  return {{"position", Vec3(x, y, 0)}, {"orientation", Yaw(theta)}};
}

Value Color(double r, double g, double b, double a) {
  return {{"r", r}, {"g", g}, {"b", b}, {"a", a}};
}

// JSON has no form for NaN or infinity, so the builders test their numbers with this first.
bool Finite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

std::string Base64(const std::string& bytes) {
  static const char* const kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The uint8_t casts keep bytes above 127 from being sign-extended into the neighbouring bits.
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 |
                       static_cast<uint8_t>(bytes[i + 1]) << 8 | static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < bytes.size()) {
    // One or two bytes are left over, and '=' fills the group to four characters. The single byte
    // 0x41 gives the digits 16 and 16, so "QQ==".
    const bool two = i + 1 < bytes.size();
    const uint32_t v =
        static_cast<uint8_t>(bytes[i]) << 16 | (two ? static_cast<uint8_t>(bytes[i + 1]) << 8 : 0);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += two ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void PutFloat(std::string& out, double v) {
  const float f = static_cast<float>(v);
  uint32_t bits;
  // memcpy takes the float's bits without breaking the aliasing rules. Shifting then fixes the
  // byte order whatever the host's is: 1.0 goes out as 00 00 80 3F.
  std::memcpy(&bits, &f, 4);
  for (int k = 0; k < 4; ++k) out += static_cast<char>((bits >> (8 * k)) & 0xFF);  // little end
}

// One scene entity in the world frame; the primitive lists it does not name stay empty.
struct Entity {
  // The viewer replaces an entity when another with the same id arrives on the topic, so beacons,
  // ellipse, rays and paths need different ids.
  std::string id;
  Value lines = Value::array(), cylinders = Value::array(), spheres = Value::array(),
        texts = Value::array();
};

std::string Scene(uint64_t ns, std::vector<Entity> entities) {
  // A zero lifetime means that an entity stays until it is replaced or deleted. The entities were
  // passed by value, so their lists can be moved out.
  Value list = Value::array();
  for (Entity& e : entities)
    list.push_back({{"timestamp", Time(ns)},
                    {"frame_id", kWorld},
                    {"id", e.id},
                    {"lifetime", {{"sec", 0}, {"nsec", 0}}},
                    {"frame_locked", false},
                    {"metadata", Value::array()},
                    {"arrows", Value::array()},
                    {"cubes", Value::array()},
                    {"spheres", std::move(e.spheres)},
                    {"cylinders", std::move(e.cylinders)},
                    {"lines", std::move(e.lines)},
                    {"triangles", Value::array()},
                    {"texts", std::move(e.texts)},
                    {"models", Value::array()}});
  return json::Dump({{"deletions", Value::array()}, {"entities", std::move(list)}});
}

// A LINE_STRIP (type 0), LINE_LOOP (type 1) or LINE_LIST (type 2) of world points, `thickness` m.
Value Line(int type, const std::vector<TPos>& points, Value color, double thickness) {
  // The points are already world coordinates, hence the identity pose; all lie at height 0.
  Value p = Value::array();
  for (const TPos& point : points) p.push_back(Vec3(point.X, point.Y, 0));
  return {{"type", type},
          {"pose", PoseOf(0, 0, 0)},
          {"thickness", thickness},
          {"scale_invariant", false},
          {"points", std::move(p)},
          {"color", std::move(color)},
          {"colors", Value::array()},
          {"indices", Value::array()}};
}

}  // namespace

std::string PoseInFrame(uint64_t ns, const std::array<double, 3>& p) {
  if (!Finite({p[0], p[1], p[2]})) return {};
  return json::Dump(
      {{"timestamp", Time(ns)}, {"frame_id", kWorld}, {"pose", PoseOf(p[0], p[1], p[2])}});
}

std::string FrameTransform(uint64_t ns, const char* parent, const char* child, double x, double y,
                           double theta) {
  if (!Finite({x, y, theta})) return {};
  return json::Dump({{"timestamp", Time(ns)},
                     {"parent_frame_id", parent},
                     {"child_frame_id", child},
                     {"translation", Vec3(x, y, 0)},
                     {"rotation", Yaw(theta)}});
}

std::string ScannerMount(uint64_t ns, double offset_ang_deg) {
  // The scanner sits kScannerBehind back along the robot's x axis, turned by the offset angle,
  // which comes in degrees.
  return FrameTransform(ns, kRobot, kScanner, -kScannerBehind, 0, offset_ang_deg * kDegToRad);
}

std::string ScanPoints(uint64_t ns, const TState& st) {
  const double turn = st.OffsetAng * kDegToRad;
  if (!std::isfinite(turn)) return {};
  // The count is capped at the array's size, so the loop cannot run past its end.
  const int n = std::min<int>(st.ProcScanCount, static_cast<int>(st.ProcScan.size()));
  std::string data;
  for (int k = 0; k < n; ++k) {
    const TScanDist& s = st.ProcScan[static_cast<size_t>(k)];
    // Written as !(D > 0) so that a NaN distance is skipped too.
    if (!(s.D > 0) || !Finite({s.D, s.Angle})) continue;  // no return
    // A D of 2500 becomes 2.5 before the offset is added.
    const double r = s.D / 1000 + kRangeOffset;
    // ScannerMount already carries this turn, so it is taken off here; otherwise the viewer would
    // apply it twice.
    const double a = s.Angle - turn;
    PutFloat(data, r * std::cos(a));
    PutFloat(data, r * std::sin(a));
    PutFloat(data, 0);
  }
  const auto field = [](const char* name, int offset) {
    return Value{{"name", name}, {"offset", offset}, {"type", 7}};  // 7: float32
  };
  // The stride of 12 is the three 4-byte floats written per point, at offsets 0, 4 and 8; PutFloat
  // calls and fields must change together. With no usable point the message still goes out, with
  // empty data.
  return json::Dump({{"timestamp", Time(ns)},
                     {"frame_id", kScanner},
                     {"pose", PoseOf(0, 0, 0)},
                     {"point_stride", 12},
                     {"fields", {field("x", 0), field("y", 4), field("z", 8)}},
                     {"data", Base64(data)}});
}

std::string BeaconsScene(uint64_t ns, const std::array<TPos, NBEACONS + 1>& beacons) {
  Entity e;
  e.id = "beacons";
  // Index 0 is not used; the labels run from B1 on. All beacons share one entity, so a message
  // replaces the whole set, and one with a non-finite place disappears.
  for (int i = 1; i <= NBEACONS; ++i) {
    const TPos& b = beacons[static_cast<size_t>(i)];
    if (!Finite({b.X, b.Y})) continue;
    e.cylinders.push_back({{"pose", PoseOf(b.X, b.Y, 0)},
                           {"size", Vec3(0.1, 0.1, 0.3)},
                           {"bottom_scale", 1},
                           {"top_scale", 1},
                           {"color", Color(0.1, 0.3, 0.9, 1)}});
    e.texts.push_back({{"pose", {{"position", Vec3(b.X, b.Y, 0.4)}, {"orientation", Yaw(0)}}},
                       {"billboard", true},
                       {"font_size", 14},
                       {"scale_invariant", true},
                       {"color", Color(1, 1, 1, 1)},
                       {"text", "B" + std::to_string(i)}});
  }
  return Scene(ns, {std::move(e)});
}

std::string CycleScene(uint64_t ns, const CycleRecord& r) {
  std::vector<Entity> entities;
  const Ellipse el = PositionEllipse95(r.CovP);
  Entity ellipse;
  ellipse.id = "ellipse95";
  if (el.valid && Finite({r.Xr[0], r.Xr[1]})) {
    std::vector<TPos> outline;
    const double c = std::cos(el.angle), s = std::sin(el.angle);
    // Walks the ellipse in its own axes, u along the major and v along the minor, then turns by
    // the angle and shifts to the estimate. The first point is not repeated because a LINE_LOOP
    // closes itself.
    for (int k = 0; k < kEllipsePoints; ++k) {
      const double t = k2Pi * k / kEllipsePoints;
      const double u = el.major * std::cos(t), v = el.minor * std::sin(t);
      outline.push_back({r.Xr[0] + c * u - s * v, r.Xr[1] + s * u + c * v});
    }
    ellipse.lines.push_back(Line(1, outline, Color(1, 0.6, 0, 1), 0.01));
  }
  entities.push_back(std::move(ellipse));  // empty when unknown: the old one goes
  // Without a correction no rays entity is sent, so the last correction's rays stay on view.
  if (r.Corrected) {
    std::vector<TPos> accepted, rejected;
    for (const BeaconRay& ray : CorrectionRays(r)) {
      if (!Finite({ray.from.X, ray.from.Y, ray.to.X, ray.to.Y})) continue;
      auto& list = ray.accepted ? accepted : rejected;
      // A LINE_LIST takes its points in pairs, so both ends must be added together.
      list.push_back(ray.from);
      list.push_back(ray.to);
    }
    Entity rays;
    rays.id = "rays";
    // Both lists are sent even when empty, which clears rays left from the correction before.
    rays.lines.push_back(Line(2, accepted, Color(0.1, 0.8, 0.2, 1), 0.01));
    rays.lines.push_back(Line(2, rejected, Color(0.9, 0.1, 0.1, 1), 0.01));
    entities.push_back(std::move(rays));
  }
  return Scene(ns, std::move(entities));
}

std::string PathsScene(uint64_t ns, const std::vector<TPos>& estimate,
                       const std::vector<TPos>& truth) {
  std::vector<Entity> entities;
  const auto path = [&](const char* id, const std::vector<TPos>& points, Value color) {
    // An empty path gives no entity; a run without a truth path sends just the estimate's.
    if (points.empty()) return;
    Entity e;
    e.id = id;
    e.lines.push_back(Line(0, points, std::move(color), 0.01));  // 0: LINE_STRIP
    entities.push_back(std::move(e));
  };
  path("path", estimate, Color(0.12, 0.35, 0.86, 1));
  path("truth_path", truth, Color(0.08, 0.59, 0.24, 1));
  return Scene(ns, std::move(entities));
}

}  // namespace pellox::viewer
