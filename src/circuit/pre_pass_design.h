// The Bayer pre-pass filter designed for the shot. For the cameras that take it, the kernels of the
// host's block are replaced by the lens-free recovery filter of the shooting condition: the blur of an
// aberration-free lens at the F-number, with the sensor's OLPF and pixel aperture, undone by a
// regularised inverse, as one same-colour kernel of 33 x 33 taps. Below model index 77 the filter gets
// it in separable form (four terms of 33-tap kernels, the same for every site), from 77 on whole, for
// the two-dimensional road. The host learns how much the filter amplifies noise.
#pragma once

#include <array>
#include <span>

#include "circuit/circuit_call.h"
#include "circuit/circuit_settings.h"
#include "core/status.h"
#include "stages/fir_correction.h"

namespace xel::circuit {

// Completes the parsed record for the shot, by camera model:
// - the design models (family A, and the listed family-B models from index 90 on) get the designed
//   filter, except that a separable design is left out for F-numbers of 64 and above when the
//   noise-reduction group is 0; from index 77 on the record is switched to its two-dimensional kernel
//   first, so a design that fails leaves a record the filter refuses;
// - the other models from index 92 on keep the parsed filter;
// - all others are left alone.
// The noise factor is written for the two-dimensional design and for a parsed filter kept, from the sum
// of the squares of the kernel's taps. 0, or 2 when the design failed (the record then holds what was
// parsed, but for the two-dimensional switch). Memory failures throw.
Status DesignPrePassRecoveryFilter(const CircuitCall& call, const CircuitSettings& settings,
                                   stages::BayerFirParams* record);

// The number of values of one colour's separable design: 17 rows of four pairs {vertical, horizontal}
// taps, outermost first, then the four term weights.
inline constexpr size_t kSeparableDesignValues = 8 * 17 + 4;

// Stores one colour's separable design as a site's kernels and term weights in Q14 (nearest, halves away
// from zero), with 17 half-taps.
void StoreRecoveryFilterTaps(std::span<const double, kSeparableDesignValues> design, stages::FirKernelBlock* kernels,
                             std::array<int32_t, 4>* termWeights);

}  // namespace xel::circuit
