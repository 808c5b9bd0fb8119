// The perceptual-quantiser transfer: a 16-bit code to display luminance in cd/m2 (0 to 10000).
#pragma once

#include <cstdint>

namespace xel {

// The code is limited to 0..65535 and read as code / 65535 of full signal.
double PqToLuminance(int32_t code);

}  // namespace xel
