// The perceptual-quantiser transfer function: a 16-bit code (0..65535 spans the curve's 0..1) to the
// display luminance it stands for, 0 to 10000 cd/m².
#pragma once

#include <cstdint>

namespace xel {

double PqToLuminance(uint32_t code);  // codes above 65535 read as 65535

}  // namespace xel
