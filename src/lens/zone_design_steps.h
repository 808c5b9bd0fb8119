// The steps of the zone designs below the public header, for the designs themselves and their tests.
#pragma once

#include "lens/recovery_design.h"

namespace xel::lens {

// The sensor's optical low-pass filter: mode 0 none, 1 both directions, 2 horizontal, 3 vertical, 4 a
// fixed response, 5 from d1 and d2.
struct OlpfParameters {
  uint32_t mode = 1;
  double d1 = 0, d2 = 0;
};
OlpfParameters GetOlpfParameters(const RecoveryDesignSettings& host, const LensDesignTables& tables);
// The F-number from the lens's aperture values, or `fallback` when they give none.
double GetEffectiveFNumber(const RecoveryDesignSettings& host, double fallback, bool fromLensAperture);
bool ModelUsesFinalWindow(int32_t cameraModelIndex, const LensDesignTables& tables);
// The OLPF and pixel-aperture responses on a w x h grid spanning -2..2 (-1..1 with `halfRange`).
void ComputeSensorResponses(double* olpf, double* aperture, int w, int h, const OlpfParameters& p, bool halfRange,
                            double scale);

// The lens's transfer function per zone of the lens data on the w x w grid (zone, colour, row, column).
ComplexStack EvaluateZoneOtf(const OtfCoefficients& coefficients, int w, double s);
// Linear between the two zones around `height` (in zones of the lens data).
void InterpolateZoneOtf(const ComplexStack& zoneOtf, int zones, double height, ComplexStack& out);
// Turns every plane counter-clockwise (Y upward) by the angle of the sine and cosine; false when either
// lies outside -1..1.
bool RotateSpectrum(const ComplexStack& in, ComplexStack& out, double sinA, double cosA);

}  // namespace xel::lens
