#include "tools/devices/options.h"

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "common/geometry.h"
#include "common/ini_text.h"
#include "common/numtext.h"
#include "control/first_run_defaults.h"

namespace pellox::devices {

namespace {

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

double Number(const std::string& what, const std::string& text) {
  double v = 0;
  if (!TryStrToFloat(Trim(text), v) || !std::isfinite(v))
    throw std::runtime_error(what + ": \"" + text + "\" is not a number");
  return v;
}

// "a,b[,c...]" as exactly `n` numbers.
std::vector<double> Numbers(const std::string& what, const std::string& text, size_t n) {
  std::vector<double> v;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, ',')) v.push_back(Number(what, part));
  if (v.size() != n)
    throw std::runtime_error(what + ": expected " + std::to_string(n) +
                             " numbers separated by commas, got \"" + text + "\"");
  return v;
}

double Probability(const std::string& what, const std::string& text) {
  const double p = Number(what, text);
  if (p < 0 || p > 1) throw std::runtime_error(what + ": a probability lies in 0..1");
  return p;
}

double Positive(const std::string& what, const std::string& text) {
  const double v = Number(what, text);
  if (!(v > 0)) throw std::runtime_error(what + ": must be above 0");
  return v;
}

double NonNegative(const std::string& what, const std::string& text) {
  const double v = Number(what, text);
  if (v < 0) throw std::runtime_error(what + ": must not be negative");
  return v;
}

}  // namespace

WorldConfig DefaultWorld() {
  WorldConfig w;
  // Without first-run beacons: around the first run's path from (0, 0, 0°) to (1 m,
  // 0.5 m, 90°).
  w.posts = {Post{-0.5, 1.5, 0.03}, Post{2.5, 1.5, 0.03}, Post{1, -1.5, 0.03}};
  const char* keys[3][2] = {
      {"Beacon1_X", "Beacon1_Y"}, {"Beacon2_X", "Beacon2_Y"}, {"Beacon3_X", "Beacon3_Y"}};
  for (const BoxText& b : FirstRunDefaults()) {
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 2; ++k) {
        if (std::string(b.box) != keys[i][k]) continue;
        double v = 0;
        if (TryStrToFloat(b.text, v)) (k == 0 ? w.posts[i].x : w.posts[i].y) = v;
      }
    }
  }
  return w;
}

void WriteWindowConfig(const std::string& path, const DeviceOptions& o) {
  std::ofstream f(path, std::ios::out | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  const WorldConfig& w = o.world;
  auto num = [](double v) { return FloatToStr(v); };
  f << "[Main]\n";
  for (const BoxText& b : FirstRunDefaults()) {
    const std::string box = b.box;
    if (box.rfind("Beacon", 0) == 0 || box == "Edit_OffsetAng") continue;  // written below
    f << box << "_Text=" << b.text << "\n";
  }
  for (int i = 0; i < 3; ++i) {
    f << "Beacon" << i + 1 << "_X_Text=" << num(w.posts[i].x) << "\n";
    f << "Beacon" << i + 1 << "_Y_Text=" << num(w.posts[i].y) << "\n";
  }
  f << "Ed_TicksToMeters_Text=" << num(w.ToMetres) << "\n"
    << "Ed_WheelDistance_Text=" << num(w.WheelDist) << "\n"
    << "Edit_OffsetAng_Text=" << num(w.OffsetAng) << "\n"
    << "Edit_Xini_Text=" << num(w.start(0)) << "\n"
    << "Edit_Yini_Text=" << num(w.start(1)) << "\n"
    << "Edit_Thetaini_Text=" << num(w.start(2) * kRadToDeg) << "\n";
  const std::string dir = o.link_dir.empty() ? std::string(".") : o.link_dir;
  f << "EditSerialName_Text=" << dir << "/ttySCANNER\n"
    << "EditSerialMotorsName_Text=" << dir << "/ttyBOARD\n"
    << "CB_AutoOpen_Checked=True\n"
    << "CB_MotionComp_Checked=True\n"
    << "CB_ControlMode_ItemIndex=1\n"
    << "PageControl_ActivePage=FMain.TabSheet3\n";
  if (!f.flush()) throw std::runtime_error("cannot write " + path);
}

void ReadConfigIni(const std::string& path, WorldConfig& w) {
  // The window's reader and limits: a regular file of at most 1 MB, its INI grammar.
  std::string error;
  std::string text;
  if (ini::ReadSettingsFile(path, &text, &error) == ini::ReadStatus::kMissing)
    throw std::runtime_error("cannot read " + path + ": no such file");
  ini::IniText config;
  if (!config.Load(path, &error)) throw std::runtime_error(error);
  ForEachWorldBox(w, [&](const char* box, double& target, double scale) {
    const std::string key = std::string(box) + "_Text";
    if (const auto v = config.Value("Main", key)) target = Number(path + ", " + key, *v) * scale;
  });
}

void ForEachWorldBox(WorldConfig& w,
                     const std::function<void(const char* box, double& target, double scale)>& f) {
  f("Beacon1_X", w.posts[0].x, 1);
  f("Beacon1_Y", w.posts[0].y, 1);
  f("Beacon2_X", w.posts[1].x, 1);
  f("Beacon2_Y", w.posts[1].y, 1);
  f("Beacon3_X", w.posts[2].x, 1);
  f("Beacon3_Y", w.posts[2].y, 1);
  f("Ed_TicksToMeters", w.ToMetres, 1);
  f("Ed_WheelDistance", w.WheelDist, 1);
  f("Edit_OffsetAng", w.OffsetAng, 1);
  f("Edit_Xini", w.start(0), 1);
  f("Edit_Yini", w.start(1), 1);
  f("Edit_Thetaini", w.start(2), kDegToRad);
}

DeviceOptions ParseOptions(const std::vector<std::string>& args, bool& help, bool& status,
                           std::string* write_config) {
  DeviceOptions o;
  o.world = DefaultWorld();
  help = false;
  status = true;
  std::vector<std::pair<std::string, std::string>> opts;
  std::string config;
  static const char* const kFlags[] = {"--help", "-h", "--no-status", "--only-left"};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool flag = false;
    for (const char* f : kFlags) flag = flag || a == f;
    if (flag) {
      if (a == "--no-status")
        status = false;
      else if (a == "--only-left")
        o.board.only_left = true;
      else
        help = true;
      continue;
    }
    if (a.rfind("--", 0) != 0) throw std::runtime_error("unexpected argument \"" + a + "\"");
    std::string name = a, value;
    const size_t eq = a.find('=');
    if (eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    } else {
      if (i + 1 >= args.size()) throw std::runtime_error(a + " needs a value");
      value = args[++i];
    }
    if (name == "--config")
      config = value;
    else if (name == "--write-config" && write_config)
      *write_config = value;
    else
      opts.emplace_back(name, value);
  }
  if (help) return o;
  if (!config.empty()) ReadConfigIni(config, o.world);

  for (const auto& [name, value] : opts) {
    WorldConfig& w = o.world;
    if (name == "--link-dir")
      o.link_dir = value;
    else if (name == "--truth")
      o.truth_path = value;
    else if (name == "--seed")
      o.seed = static_cast<uint32_t>(NonNegative(name, value));
    else if (name == "--beacon1" || name == "--beacon2" || name == "--beacon3") {
      const auto v = Numbers(name, value, 2);
      Post& p = w.posts[static_cast<size_t>(name.back() - '1')];
      p.x = v[0];
      p.y = v[1];
    } else if (name == "--post-radius") {
      const double r = Positive(name, value);
      for (Post& p : w.posts) p.r = r;
    } else if (name == "--room") {
      const auto v = Numbers(name, value, 4);
      if (!(v[0] < v[2] && v[1] < v[3]))
        throw std::runtime_error("--room: XMIN,YMIN,XMAX,YMAX with XMIN < XMAX and YMIN < YMAX");
      w.room = Room{v[0], v[2], v[1], v[3]};
    } else if (name == "--meters-per-tick")
      w.ToMetres = Positive(name, value);
    else if (name == "--wheel-dist")
      w.WheelDist = Positive(name, value);
    else if (name == "--offset-ang")
      w.OffsetAng = Number(name, value);
    else if (name == "--start") {
      const auto v = Numbers(name, value, 3);
      w.start = Pose3(v[0], v[1], v[2] * kDegToRad);
    } else if (name == "--period")
      o.board.period_s = Positive(name, value) / 1000;
    else if (name == "--slip")
      o.board.slip = NonNegative(name, value);
    else if (name == "--encoder-noise")
      o.board.encoder_noise = NonNegative(name, value);
    else if (name == "--count-jump")
      o.board.count_jump = static_cast<int32_t>(NonNegative(name, value));
    else if (name == "--silence-after")
      o.silence_after = NonNegative(name, value);
    else if (name == "--rev-hz")
      o.scanner.rev_hz = Positive(name, value);
    else if (name == "--samples")
      o.scanner.samples = static_cast<int>(Positive(name, value));
    else if (name == "--per-packet") {
      const double n = Positive(name, value);
      if (n > 128) throw std::runtime_error("--per-packet: at most 128 samples");
      o.scanner.per_packet = static_cast<int>(n);
    } else if (name == "--range-noise")
      o.scanner.range_noise = NonNegative(name, value);
    else if (name == "--max-range")
      o.scanner.max_range = Positive(name, value);
    else if (name == "--junk")
      o.scanner.junk = Probability(name, value);
    else if (name == "--truncate")
      o.scanner.truncate = Probability(name, value);
    else if (name == "--oversize")
      o.scanner.oversize = Probability(name, value);
    else if (name == "--burst")
      o.scanner.burst = static_cast<int>(NonNegative(name, value));
    else
      throw std::runtime_error("unknown option " + name + " (see --help)");
  }
  const Pose3& s = o.world.start;
  const Room& r = o.world.room;
  if (!(s(0) > r.xmin && s(0) < r.xmax && s(1) > r.ymin && s(1) < r.ymax))
    throw std::runtime_error("the robot's start lies outside the room (see --room, --start)");
  return o;
}

std::string Usage() {
  return R"(pellox-devices: the robot without hardware. Emulates the motor board and the laser
scanner on two pseudo-terminals and plays a robot in a room: open the printed device paths
(or the links of --link-dir) in Pellox as the motor and scanner ports.

Usage: pellox-devices [options]

World and robot (defaults: the first-run parameters; --config first, then the others):
  --config FILE         read beacons, Meters/tick, Wheel Dist., Offset Ang. and the initial
                        pose (Edit_Xini, Edit_Yini, Edit_Thetaini) from Pellox's config.ini
  --beacon1 X,Y         beacon posts' centres in metres (also --beacon2, --beacon3)
  --post-radius R       radius of the beacon posts in metres (0.03)
  --room XMIN,YMIN,XMAX,YMAX  the room's walls in metres (-1,-1,2.5,2)
  --meters-per-tick M   metres per encoder tick (0.04105)
  --wheel-dist M        wheel distance in metres (0.188)
  --offset-ang DEG      the scanner's "Offset Ang." (0)
  --start X,Y,DEG       true start pose (0,0,0)
  --seed N              seed of the noise generator (5489)

The robot is imperfect by default, as a real one: --slip 1 --encoder-noise 0
--range-noise 0 make it exact.

Motor board:
  --period MS           report period in milliseconds (50)
  --slip F              ground travel per wheel tick turned (0.98: 2 % slip; 1 = none)
  --encoder-noise T     encoder noise, standard deviation in ticks per report and wheel
                        (0.03: about 0.01 rad of heading per report; 0 = exact)
  --silence-after S     stop reporting S seconds of reports after start
  --only-left           hostile: report the left encoder only ("l", never "r")
  --count-jump T        hostile: both encoder counts jump by T ticks at every report

Scanner (128000 baud, paced to 12.8 kB/s):
  --rev-hz HZ           revolutions per second (7)
  --samples N           samples per revolution (0: as many as the wire carries)
  --per-packet N        samples per packet, 1..128 (40)
  --range-noise MM      range noise, standard deviation in millimetres (10; 0 = exact)
  --max-range M         farthest return in metres (8)
  --junk P              probability per packet of junk bytes before it
  --truncate P          probability that a packet is cut short
  --oversize P          probability that a packet announces more than 128 samples
  --burst N             N extra revolutions every second, far above the wire rate

Output:
  --link-dir DIR        make the links DIR/ttyBOARD and DIR/ttySCANNER
  --write-config FILE   write a config.ini for Pellox that matches this robot (first-run
                        set, beacons, geometry, ports on the links opened at start,
                        go-to-pose mode) and end
  --truth FILE          write the true pose, "time_s,x_m,y_m,theta_rad", one line per report
  --no-status           no live status line on standard error
  --help                this text
  --version             the program's version

Signals: SIGUSR1 unplugs or plugs in the board, SIGUSR2 the scanner; SIGINT/SIGTERM end it.
)";
}

}  // namespace pellox::devices
