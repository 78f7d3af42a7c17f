#pragma once
// The one source of random draws of the program: a 32-bit Mersenne Twister and a Gaussian
// transform of our own, so that any other program can replay exactly the same draws.
// Not thread-safe: each simulated world (window, batch run, emulator) owns one.
#include <cstdint>
#include <random>
#include <string>

namespace pellox {

class NoiseGenerator {
 public:
  static constexpr uint32_t kDefaultSeed = 5489u;

  explicit NoiseGenerator(uint32_t seed = kDefaultSeed) : mt_(seed) {}
  void Seed(uint32_t seed) { mt_.seed(seed); }

  // The generator's position as text, and back: a recording that starts during a simulated
  // run replays the same draws from there. SetState is false (nothing changed) on bad text.
  std::string State() const;
  bool SetState(const std::string& text);

  // Uniform in [0, 1) from two successive outputs a, b: ((a >> 5)·2^26 + (b >> 6)) / 2^53.
  double Uniform();

  // Gaussian with mean 0 and standard deviation sigma from two uniforms u1, u2 (in that
  // order): sigma·sqrt(−2·ln(1 − u1))·cos(2π·u2). A sigma of 0 gives exactly 0 and still
  // takes its two uniforms, so the sequence never depends on which deviations are zero.
  double Gauss(double sigma);

 private:
  std::mt19937 mt_;
};

}  // namespace pellox
