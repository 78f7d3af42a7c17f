/*
 * Turns the twister's raw 32-bit outputs into uniform and Gaussian draws, and saves and restores
 * its position as text.
 */
#include "sim/noise.h"

#include <cmath>
#include <sstream>

namespace pellox {

double NoiseGenerator::Uniform() {
  const uint32_t a = mt_();
  const uint32_t b = mt_();
  return (static_cast<double>(a >> 5) * 67108864.0 + static_cast<double>(b >> 6)) /
         9007199254740992.0;
}

double NoiseGenerator::Gauss(double sigma) {
  const double u1 = Uniform();
  const double u2 = Uniform();
  if (sigma == 0.0) return 0.0;
  // u1 can be 0 but not 1, so the logarithm's argument stays within (0, 1].
  return sigma * std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(6.283185307179586 * u2);
}

std::string NoiseGenerator::State() const {
  std::ostringstream out;
  out << mt_;
  return out.str();
}

bool NoiseGenerator::SetState(const std::string& text) {
  std::istringstream in(text);
  // Parsed into a local generator, so a failed read leaves mt_ untouched.
  std::mt19937 mt;
  if (!(in >> mt)) return false;
  mt_ = mt;
  return true;
}

}  // namespace pellox
