// The perceptual-quantiser transfer: a 16-bit code to display luminance in cd/m2 (0 to 10000), and a
// luminance on a scale of 0 to 80000 to the signal 0..1.
#pragma once

#include <cstdint>

namespace xel {

// The code is limited to 0..65535 and read as code / 65535 of full signal.
double PqToLuminance(int32_t code);
// y is limited to 0..80000 and read as y / 80000 of the peak.
double LuminanceToPqSignal(int32_t y);

}  // namespace xel
