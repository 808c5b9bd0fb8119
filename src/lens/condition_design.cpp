// The lens-free recovery filter: the blur of an aberration-free lens at the F-number (the diffraction of a
// circular aperture over the colour channels' spectra) with the sensor's OLPF and pixel aperture, and the
// regularised inverse of it, one 33 x 33 same-colour kernel per colour. The Bayer pre-pass uses it, and the
// zone design where diffraction dominates.
#include <algorithm>
#include <bit>
#include <cmath>

#include "lens/recovery_design.h"
#include "lens/zone_design_steps.h"

namespace xel::lens {

Status DesignRecoveryFilterForCondition(const ConditionDesign& design, const RecoveryDesignSettings& host,
                                        const LensDesignTables& tables, const DesignOverrides& overrides,
                                        std::span<double> out, bool raw) {
  constexpr int kOut = kConditionKernelSize;
  // The colours designed, in the order red, green, blue: every step below works on each plane alone.
  const int planes = std::popcount(static_cast<uint8_t>(design.colours & kAllDesignColours));
  const size_t perColour = (raw ? kConditionKernelDoubles : kSeparableDoubles) / 3;
  if (planes == 0 || (design.colours & ~kAllDesignColours) != 0 || out.size() < planes * perColour ||
      !(design.samplingDensity > 0))
    return Status::kInvalidArgument;
  const OlpfParameters olpf = GetOlpfParameters(host, tables);
  const double fNumber = GetEffectiveFNumber(host, design.fNumber, true);
  const bool fullScale = design.scale == 1.0;
  const int w = fullScale ? 129 : 65, half = w / 2;
  const size_t cells = static_cast<size_t>(w) * w;

  DoubleArray olpfResponse(cells), apertureResponse(cells);
  ComputeSensorResponses(olpfResponse.data(), apertureResponse.data(), w, w, olpf, false, design.scale);
  ComplexStack diffraction(w, w, planes), spectrum(w, w, planes), folded(w, w, planes);
  {
    const DoubleArray mtf = DiffractionResponse(fNumber, 0.5 / design.samplingDensity, w, design.colours);
    for (int p = 0; p < planes; ++p) std::copy_n(mtf.data() + p * cells, cells, diffraction.rePlane(p));
  }
  ApplySensorResponses(diffraction, olpfResponse.data(), apertureResponse.data(), spectrum,
                       overrides.skipSensorResponses);
  FoldSpectrum(spectrum, folded);
  ResponseDesign response;
  response.gain = design.gain;
  response.lowFrequencyShaping = fNumber <= 11.0;
  response.lensId = 0;
  response.fold = fullScale;
  response.lensParameters = nullptr;
  response.commonGainLimit = host.camera.commonGainLimit;
  // An OLPF that acts in one direction only leaves the point spread lopsided.
  const bool symmetrise = host.camera.hostOlpf && host.olpfMode != 2 && host.olpfMode != 3;
  const KernelChain chain{half, symmetrise, fullScale, response, &tables, &overrides};
  const int padded = half + 1;
  DoubleArray kernels(static_cast<size_t>(padded) * padded * planes);
  (void)SpectrumToKernels(folded, chain, kernels.data());

  DoubleArray result(static_cast<size_t>(kOut) * kOut * planes);
  if (fullScale) {
    if (ModelUsesFinalWindow(design.cameraModelIndex, tables) && fNumber >= 11.0) {
      DoubleArray windowed(kernels.size());
      WindowKernels(kernels.data(), windowed.data(), padded, padded, 8.0, 0.8, planes);
      kernels = std::move(windowed);
    }
    // The taps lie at even positions only: nothing is lost.
    DecimateKernels(kernels.data(), result.data(), padded, planes);
  } else {
    const bool wide = design.camera.wideCoarseWindow && fNumber >= 64.0 && design.scale > 0.74 && design.scale < 0.76;
    WindowKernels(kernels.data(), result.data(), padded, padded, 16.0, wide ? 0.9 : 0.722, planes);
  }
  for (int p = 0; p < planes; ++p) {
    double sum = 0;
    for (int i = 0; i < kOut * kOut; ++i) sum += result[p * kOut * kOut + i];
    if (!std::isfinite(sum) || sum == 0) return Status::kStageFailed;
  }
  if (raw)
    std::copy_n(result.data(), result.size(), out.data());
  else
    DecomposeKernelsSeparable(result.data(), kOut, out.data(), planes, 17);
  return Status::kOk;
}

}  // namespace xel::lens
