#include "core/pq.h"

#include <algorithm>
#include <cmath>

namespace xel {

double PqToLuminance(uint32_t code) {
  constexpr double kM1 = 2610.0 / 16384.0;
  constexpr double kM2 = 2523.0 / 4096.0 * 128.0;
  constexpr double kC1 = 3424.0 / 4096.0;
  constexpr double kC2 = 2413.0 / 4096.0 * 32.0;
  constexpr double kC3 = 2392.0 / 4096.0 * 32.0;
  const double signal = std::min<uint32_t>(code, 65535) / 65535.0;
  const double p = std::pow(signal, 1.0 / kM2);
  const double ratio = std::max(p - kC1, 0.0) / (kC2 - kC3 * p);
  return 10000.0 * std::pow(ratio, 1.0 / kM1);
}

}  // namespace xel
