/*
 * Spreads one colour's FIR ranges, term weight and kernels over the other two, so that all three
 * entries of the record agree.
 */
#include "circuit/bayer_fir_sets.h"

namespace xel::circuit {

void ReplicateBayerFirColorSet(stages::BayerFirParams* record, int32_t mode) {
  if (mode < 6 || mode > 8) return;
  // Modes 6, 7 and 8 name colour 0, 1 and 2 as the source: mode 7 copies entry 1 into 0 and 2.
  const int from = mode - 6;
  for (int to = 0; to < 3; ++to) {
    if (to == from) continue;
    record->ranges[to] = record->ranges[from];
    record->firTermWeight[to] = record->firTermWeight[from];
    record->firKernels[to] = record->firKernels[from];
  }
}

}  // namespace xel::circuit
