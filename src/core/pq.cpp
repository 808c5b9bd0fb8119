/*
 * Both directions raise a normalised value to fixed powers around a rational function; they share
 * the constants but not the integer scales.
 */
#include "core/pq.h"

#include <algorithm>
#include <cmath>

namespace xel {
namespace {

constexpr double kInverseM2 = 0.012683313515655966;  // 1 / 78.84375
constexpr double kInverseM1 = 6.277394636015326;     // 1 / 0.1593017578125
constexpr double kC1 = 0.8359375;
constexpr double kC2 = 18.8515625;
constexpr double kC3 = 18.6875;
constexpr double kPeak = 10000.0;
constexpr double kM1 = 0.1593017578125;
constexpr double kM2 = 78.84375;
constexpr int32_t kSignalScale = 80000;

}  // namespace

double PqToLuminance(int32_t code) {
  const int32_t limited = std::clamp(code, int32_t{0}, int32_t{65535});
  if (limited == 0) return 0.0;
  const double p = std::pow(limited / 65535.0, kInverseM2);
  // At full code p is 1, so numerator and denominator are both 0.1640625 and the result is the
  // peak.
  const double ratio = std::max(p - kC1, 0.0) / (kC2 - kC3 * p);
  return std::min(kPeak * std::pow(ratio, kInverseM1), kPeak);
}

double LuminanceToPqSignal(int32_t y) {
  const double share = std::clamp(y, int32_t{0}, kSignalScale) / double{kSignalScale};
  const double p = std::pow(share, kM1);
  // y = 0 leaves kC1 to the power kM2, about 7e-7, not exactly 0.
  return std::pow((kC1 + kC2 * p) / (1 + kC3 * p), kM2);
}

}  // namespace xel
