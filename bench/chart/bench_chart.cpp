// Times what the GUI thread does for one scanner revolution on the chart: SetPoints with the
// revolution's points, a synchronous repaint and the event processing that shows it.
// In the XY view also with the beacon overlay (handed over after each revolution, as the window
// does), and "frame": the wall time until the picture drawn on the chart's thread is on screen.
// Usage: bench_chart [--revs N] [--screenshot PREFIX]   (prints median, p90 and max per revolution)
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "app/chart/scan_chart.h"

namespace {

using pellox::ChartPoint;
constexpr double kPi = 3.14159265358979323846;
constexpr int kSamples = 4096;

struct Seg {
  double x0, y0, x1, y1;  // m, robot frame
};
struct Circle {
  double x, y, r;  // m
};

// A room 5.2 m x 4.1 m with a cupboard, a table leg pattern and three beacon posts, seen from
// a robot off the centre.
struct Room {
  std::vector<Seg> walls;
  std::vector<Circle> posts;

  Room() {
    const double x0 = -1.6, y0 = -1.3, x1 = 3.6, y1 = 2.8;
    auto box = [&](double a, double b, double c, double d) {
      walls.push_back({a, b, c, b});
      walls.push_back({c, b, c, d});
      walls.push_back({c, d, a, d});
      walls.push_back({a, d, a, b});
    };
    box(x0, y0, x1, y1);
    box(2.4, -1.3, 3.6, -0.7);                // cupboard against a wall
    walls.push_back({-1.6, 1.9, -1.1, 2.8});  // a slanted corner
    for (double lx : {0.8, 1.6})
      for (double ly : {1.6, 2.3}) posts.push_back({lx, ly, 0.03});  // table legs
    posts.push_back({-1.3, -1.0, 0.05});                             // beacons
    posts.push_back({3.3, 0.3, 0.05});
    posts.push_back({0.2, 2.5, 0.05});
  }

  // Distance along the ray from the origin in direction a (rad); 0 if nothing is hit.
  double Cast(double a) const {
    const double dx = std::cos(a), dy = std::sin(a);
    double best = 1e9;
    for (const Seg& s : walls) {
      const double ex = s.x1 - s.x0, ey = s.y1 - s.y0;
      const double den = dx * ey - dy * ex;
      if (std::fabs(den) < 1e-12) continue;
      const double t = (s.x0 * ey - s.y0 * ex) / den;
      const double u = (s.x0 * dy - s.y0 * dx) / den;
      if (t > 0 && u >= 0 && u <= 1) best = std::min(best, t);
    }
    for (const Circle& c : posts) {
      const double b = c.x * dx + c.y * dy;
      const double disc = b * b - (c.x * c.x + c.y * c.y - c.r * c.r);
      if (disc < 0) continue;
      const double t = b - std::sqrt(disc);
      if (t > 0) best = std::min(best, t);
    }
    return best < 1e8 ? best : 0;
  }
};

// One revolution as the decoder hands it over: raw angle rising, mirrored into the robot's
// sense of rotation and wrapped into (-pi, pi]; D in mm with noise and a few drop-outs (D = 0).
std::vector<ChartPoint> Revolution(const Room& room, std::mt19937& rng, bool xy) {
  std::normal_distribution<double> noise(0, 1);
  std::uniform_real_distribution<double> uni(0, 1);
  const double start = uni(rng) * 0.5;
  std::vector<ChartPoint> pts;
  pts.reserve(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    const double raw = start + i * 360.0 / kSamples;
    double a = (360.0 - raw) * kPi / 180.0;
    a = std::remainder(a, 2 * kPi);
    double d = room.Cast(a) * 1000.0;
    if (d > 0) d += noise(rng) * (4.0 + 0.004 * d);
    if (uni(rng) < 0.02 || d < 0) d = 0;
    if (xy)
      pts.push_back({d * std::cos(a), d * std::sin(a)});
    else
      pts.push_back({a * 180.0 / kPi, d});
  }
  return pts;
}

// The overlay of one XY revolution: the three beacon posts, the 0.2 m gate, and the points
// within it of each post (what the scan processing would assign).
pellox::BeaconOverlay Overlay(const Room& room, const std::vector<ChartPoint>& pts) {
  pellox::BeaconOverlay o;
  o.radius = 200;
  for (int j = 1; j <= 3; ++j) {
    const Circle& c = room.posts[room.posts.size() - 4 + j];
    o.expected[j] = {c.x * 1000, c.y * 1000};
    for (const ChartPoint& p : pts)
      if (std::hypot(p.x - o.expected[j].x, p.y - o.expected[j].y) < o.radius)
        o.assigned[j].push_back(p);
  }
  return o;
}

struct Stats {
  double median, p90, max;  // ms
};

// CPU time of this thread: what the GUI thread itself spends, whatever else runs on the machine.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

Stats Summarise(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  auto at = [&](double q) { return t[std::min(t.size() - 1, static_cast<size_t>(q * t.size()))]; };
  return {at(0.5), at(0.9), t.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int revs = 400;
  const char* shot = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--revs") && i + 1 < argc) {
      revs = std::max(10, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) {
      shot = argv[++i];
    } else if (!std::strcmp(argv[i], "--help")) {
      std::printf(
          "Usage: bench_chart [--revs N] [--screenshot PREFIX]\n"
          "Refill and repaint cost of the scan chart per revolution, with and\n"
          "without markers and (XY view) the beacon overlay.\n");
      return 0;
    } else if (!std::strcmp(argv[i], "--version")) {
      std::printf("bench_chart %s\n", PELLOX_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "bench_chart: unknown option \"%s\" (try --help)\n", argv[i]);
      return 2;
    }
  }
  QApplication app(argc, argv);

  ScanChart chart;
  chart.setWindowTitle("ScanChart bench");
  chart.resize(700, 400);
  chart.show();
  QElapsedTimer wait;
  wait.start();
  while (!(chart.windowHandle() && chart.windowHandle()->isExposed()) && wait.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

  const Room room;
  std::mt19937 rng(12345);
  constexpr int kVariants = 32;
  std::vector<std::vector<ChartPoint>> scans[2];
  std::vector<pellox::BeaconOverlay> overlays;
  for (int v = 0; v < kVariants; ++v) {
    scans[0].push_back(Revolution(room, rng, true));
    scans[1].push_back(Revolution(room, rng, false));
    overlays.push_back(Overlay(room, scans[0].back()));
  }

  std::printf("platform %s, widget %dx%d, %d points, %d revolutions per row\n",
              qPrintable(QGuiApplication::platformName()), chart.width(), chart.height(), kSamples,
              revs);
  std::printf("%-10s %-8s %-8s %-8s | wall ms: %7s %7s %7s | thread cpu ms: %7s %7s\n", "mode",
              "markers", "beacons", "paint", "median", "p90", "max", "median", "p90");
  using Clock = std::chrono::steady_clock;
  for (int mode = 0; mode < 2; ++mode) {
    chart.SetAxisTitles(mode == 0 ? "x (mm)" : "angle (deg)",
                        mode == 0 ? "y (mm)" : "distance (mm)");
    for (int beacons = 0; beacons < (mode == 0 ? 2 : 1); ++beacons)
      for (bool markers : {false, true}) {
        chart.SetShowPoints(markers);
        for (int paint = 0; paint < 3; ++paint) {  // repaint, update, frame
          std::vector<double> times, cpu;
          times.reserve(revs);
          cpu.reserve(revs);
          for (int r = -20; r < revs; ++r) {  // 20 warm-up revolutions
            const int v = (r + 40) % kVariants;
            const std::vector<ChartPoint>& s = scans[mode][v];
            const double c0 = ThreadCpuMs();
            const auto t0 = Clock::now();
            chart.SetPoints(s.data(), s.size());
            chart.SetBeaconOverlay(beacons ? &overlays[v] : nullptr);
            if (paint == 0) chart.repaint();  // synchronous paint and flush
            QCoreApplication::processEvents();
            while (paint == 2 && !chart.FrameCurrent())
              QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const auto t1 = Clock::now();
            const double c1 = ThreadCpuMs();
            if (r >= 0) {
              times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
              cpu.push_back(c1 - c0);
            }
          }
          const Stats st = Summarise(times), sc = Summarise(cpu);
          std::printf(
              "%-10s %-8s %-8s %-8s |          %7.3f %7.3f %7.3f |                %7.3f %7.3f\n",
              mode == 0 ? "XY" : "angle/dist", markers ? "on" : "off", beacons ? "on" : "off",
              paint == 0   ? "repaint"
              : paint == 1 ? "update"
                           : "frame",
              st.median, st.p90, st.max, sc.median, sc.p90);
        }
      }
  }

  if (shot) {
    chart.SetShowPoints(true);
    chart.SetBeaconOverlay(&overlays[0]);
    for (int mode = 0; mode < 2; ++mode) {
      chart.SetAxisTitles(mode == 0 ? "x (mm)" : "angle (deg)",
                          mode == 0 ? "y (mm)" : "distance (mm)");
      const std::vector<ChartPoint>& s = scans[mode][0];
      chart.SetPoints(s.data(), s.size());
      if (mode == 1) chart.SetBeaconOverlay(nullptr);  // XY view only
      while (!chart.FrameCurrent()) QCoreApplication::processEvents();
      chart.repaint();
      for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
      // What the display server shows, not a fresh render.
      QPixmap pm = chart.screen()->grabWindow(chart.winId());
      if (pm.isNull()) pm = chart.grab();
      const QString path = QString("%1_%2.png").arg(shot, mode == 0 ? "xy" : "angle");
      std::printf("screenshot %s: %s\n", qPrintable(path), pm.save(path) ? "saved" : "FAILED");
    }
  }
  return 0;
}
