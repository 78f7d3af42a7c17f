#include "record/viewer_messages.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "app/map/map_model.h"
#include "common/geometry.h"
#include "lidar/scan_processing.h"
#include "record/json.h"

namespace pellox::viewer {

namespace {

std::string Num(double v) { return json::Number(v); }

std::string Time(uint64_t ns) {
  return "{\"sec\": " + std::to_string(ns / 1000000000u) +
         ", \"nsec\": " + std::to_string(ns % 1000000000u) + "}";
}

std::string Vec3(double x, double y, double z) {
  return "{\"x\": " + Num(x) + ", \"y\": " + Num(y) + ", \"z\": " + Num(z) + "}";
}

// A turn by θ about the vertical axis.
std::string Yaw(double theta) {
  return "{\"x\": 0, \"y\": 0, \"z\": " + Num(std::sin(theta / 2)) +
         ", \"w\": " + Num(std::cos(theta / 2)) + "}";
}

std::string PoseOf(double x, double y, double theta) {
  return "{\"position\": " + Vec3(x, y, 0) + ", \"orientation\": " + Yaw(theta) + "}";
}

std::string Color(double r, double g, double b, double a) {
  return "{\"r\": " + Num(r) + ", \"g\": " + Num(g) + ", \"b\": " + Num(b) + ", \"a\": " + Num(a) +
         "}";
}

bool Finite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

std::string Base64(const std::string& bytes) {
  static const char* const kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 |
                       static_cast<uint8_t>(bytes[i + 1]) << 8 | static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < bytes.size()) {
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
  std::memcpy(&bits, &f, 4);
  for (int k = 0; k < 4; ++k) out += static_cast<char>((bits >> (8 * k)) & 0xFF);  // little end
}

// One scene entity in the world frame; the primitive lists it does not name stay empty.
struct Entity {
  std::string id;
  std::string lines = "[]", cylinders = "[]", spheres = "[]", texts = "[]";
};

std::string Scene(uint64_t ns, const std::vector<Entity>& entities) {
  std::string s = "{\"deletions\": [], \"entities\": [";
  for (size_t i = 0; i < entities.size(); ++i) {
    const Entity& e = entities[i];
    s += std::string(i ? ", " : "") + "{\"timestamp\": " + Time(ns) +
         ", \"frame_id\": " + json::Quote(kWorld) + ", \"id\": " + json::Quote(e.id) +
         ", \"lifetime\": {\"sec\": 0, \"nsec\": 0}, \"frame_locked\": false, \"metadata\": []" +
         ", \"arrows\": [], \"cubes\": [], \"spheres\": " + e.spheres +
         ", \"cylinders\": " + e.cylinders + ", \"lines\": " + e.lines +
         ", \"triangles\": [], \"texts\": " + e.texts + ", \"models\": []}";
  }
  return s + "]}";
}

// A LINE_LIST (type 2) or LINE_LOOP (type 1) of world points, `thickness` m.
std::string Line(int type, const std::vector<TPos>& points, const std::string& color,
                 double thickness) {
  std::string p;
  for (size_t i = 0; i < points.size(); ++i)
    p += std::string(i ? ", " : "") + Vec3(points[i].X, points[i].Y, 0);
  return "{\"type\": " + std::to_string(type) + ", \"pose\": " + PoseOf(0, 0, 0) +
         ", \"thickness\": " + Num(thickness) + ", \"scale_invariant\": false, \"points\": [" + p +
         "], \"color\": " + color + ", \"colors\": [], \"indices\": []}";
}

}  // namespace

std::string PoseInFrame(uint64_t ns, const std::array<double, 3>& p) {
  if (!Finite({p[0], p[1], p[2]})) return {};
  return "{\"timestamp\": " + Time(ns) + ", \"frame_id\": " + json::Quote(kWorld) +
         ", \"pose\": " + PoseOf(p[0], p[1], p[2]) + "}";
}

std::string FrameTransform(uint64_t ns, const char* parent, const char* child, double x, double y,
                           double theta) {
  if (!Finite({x, y, theta})) return {};
  return "{\"timestamp\": " + Time(ns) + ", \"parent_frame_id\": " + json::Quote(parent) +
         ", \"child_frame_id\": " + json::Quote(child) + ", \"translation\": " + Vec3(x, y, 0) +
         ", \"rotation\": " + Yaw(theta) + "}";
}

std::string ScannerMount(uint64_t ns, double offset_ang_deg) {
  return FrameTransform(ns, kRobot, kScanner, -kScannerBehind, 0, offset_ang_deg * kDegToRad);
}

std::string ScanPoints(uint64_t ns, const TState& st) {
  const double turn = st.OffsetAng * kDegToRad;
  if (!std::isfinite(turn)) return {};
  const int n = std::min<int>(st.ProcScanCount, static_cast<int>(st.ProcScan.size()));
  std::string data;
  for (int k = 0; k < n; ++k) {
    const TScanDist& s = st.ProcScan[static_cast<size_t>(k)];
    if (!(s.D > 0) || !Finite({s.D, s.Angle})) continue;  // no return
    const double r = s.D / 1000 + kRangeOffset;
    const double a = s.Angle - turn;
    PutFloat(data, r * std::cos(a));
    PutFloat(data, r * std::sin(a));
    PutFloat(data, 0);
  }
  return "{\"timestamp\": " + Time(ns) + ", \"frame_id\": " + json::Quote(kScanner) +
         ", \"pose\": " + PoseOf(0, 0, 0) +
         ", \"point_stride\": 12, \"fields\": [{\"name\": \"x\", \"offset\": 0, \"type\": 7}, "
         "{\"name\": \"y\", \"offset\": 4, \"type\": 7}, "
         "{\"name\": \"z\", \"offset\": 8, \"type\": 7}], \"data\": \"" +
         Base64(data) + "\"}";
}

std::string BeaconsScene(uint64_t ns, const std::array<TPos, NBEACONS + 1>& beacons) {
  Entity e;
  e.id = "beacons";
  e.cylinders.clear();
  e.texts.clear();
  for (int i = 1; i <= NBEACONS; ++i) {
    const TPos& b = beacons[static_cast<size_t>(i)];
    if (!Finite({b.X, b.Y})) continue;
    const std::string sep = e.cylinders.empty() ? "" : ", ";
    e.cylinders +=
        sep + "{\"pose\": " + PoseOf(b.X, b.Y, 0) + ", \"size\": " + Vec3(0.1, 0.1, 0.3) +
        ", \"bottom_scale\": 1, \"top_scale\": 1, \"color\": " + Color(0.1, 0.3, 0.9, 1) + "}";
    e.texts += sep + "{\"pose\": {\"position\": " + Vec3(b.X, b.Y, 0.4) +
               ", \"orientation\": " + Yaw(0) +
               "}, \"billboard\": true, \"font_size\": 14, \"scale_invariant\": true, "
               "\"color\": " +
               Color(1, 1, 1, 1) + ", \"text\": " + json::Quote("B" + std::to_string(i)) + "}";
  }
  e.cylinders = "[" + e.cylinders + "]";
  e.texts = "[" + e.texts + "]";
  return Scene(ns, {e});
}

std::string CycleScene(uint64_t ns, const CycleRecord& r) {
  std::vector<Entity> entities;
  const Ellipse el = PositionEllipse95(r.CovP);
  Entity ellipse;
  ellipse.id = "ellipse95";
  if (el.valid && Finite({r.Xr[0], r.Xr[1]})) {
    std::vector<TPos> outline;
    const double c = std::cos(el.angle), s = std::sin(el.angle);
    for (int k = 0; k < kEllipsePoints; ++k) {
      const double t = k2Pi * k / kEllipsePoints;
      const double u = el.major * std::cos(t), v = el.minor * std::sin(t);
      outline.push_back({r.Xr[0] + c * u - s * v, r.Xr[1] + s * u + c * v});
    }
    ellipse.lines = "[" + Line(1, outline, Color(1, 0.6, 0, 1), 0.01) + "]";
  }
  entities.push_back(ellipse);  // empty when unknown: the old one goes
  if (r.Corrected) {
    std::vector<TPos> accepted, rejected;
    for (const BeaconRay& ray : CorrectionRays(r)) {
      if (!Finite({ray.from.X, ray.from.Y, ray.to.X, ray.to.Y})) continue;
      auto& list = ray.accepted ? accepted : rejected;
      list.push_back(ray.from);
      list.push_back(ray.to);
    }
    Entity rays;
    rays.id = "rays";
    rays.lines = "[" + Line(2, accepted, Color(0.1, 0.8, 0.2, 1), 0.01) + ", " +
                 Line(2, rejected, Color(0.9, 0.1, 0.1, 1), 0.01) + "]";
    entities.push_back(rays);
  }
  return Scene(ns, entities);
}

}  // namespace pellox::viewer
