// The Bayer same-colour filter's record holds three colour sets; the three-plane pre-pass filters each
// colour plane with a copy of the record in which one set stands for all three.
#pragma once

#include <cstdint>

#include "stages/fir_correction.h"

namespace xel::circuit {

// Mode 6 copies set 0 over sets 1 and 2, mode 7 set 1 over 0 and 2, mode 8 set 2 over 0 and 1; any other
// mode changes nothing. A set is a site's two range curves, term weights and kernel block; the rest of
// the record is untouched.
void ReplicateBayerFirColorSet(stages::BayerFirParams* record, int32_t mode);

}  // namespace xel::circuit
