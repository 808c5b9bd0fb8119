// The steps of the zone designs below the public header, for the designs themselves and their tests.
#pragma once

#include <vector>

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

// The nodes of a zone grid: 8 x 6 over one quadrant from the optical axis outward, or 15 x 11 over the
// whole frame around a shifted optical centre.
struct ZoneGrid {
  bool quadrantGrid = true;
  int columns = 8, rows = 6;
  int32_t cameraModelIndex = 0;  // chooses the sensor's half-diagonal
  double pitchMm = 0;
  double maxImageHeightMm = 0;  // of the lens data
};
// Per node, row-major: the image height in zones of the lens data and the direction of its radius.
void ZoneGeometry(const RecoveryDesignSettings& host, const LensDesignTables& tables, const ZoneGrid& grid,
                  std::vector<double>& heights, std::vector<double>& angles);

// The lens's transfer function per zone of the lens data on the w x w grid (zone, colour, row, column).
ComplexStack EvaluateZoneOtf(const OtfCoefficients& coefficients, int w, double s);
// Linear between the two zones around `height` (in zones of the lens data).
void InterpolateZoneOtf(const ComplexStack& zoneOtf, int zones, double height, ComplexStack& out);
// Turns every plane counter-clockwise (Y upward) by the angle of the sine and cosine; false when either
// lies outside -1..1.
bool RotateSpectrum(const ComplexStack& in, ComplexStack& out, double sinA, double cosA);

// From a folded, centred spectrum to kernels: the centred crop x crop window, its point spread cleaned
// (and made mirror-symmetric when asked), the regularised inverse of the cleaned response and its spatial
// form, tiny taps cleared (and those at odd offsets with `evenOnly`), normalised and padded to
// (crop + 1) squared per plane. Whether the limit was met.
struct KernelChain {
  int crop = 64;
  bool symmetrise = false;
  bool evenOnly = true;
  ResponseDesign response;
  const LensDesignTables* tables = nullptr;
  const DesignOverrides* overrides = nullptr;
};
bool SpectrumToKernels(const ComplexStack& spectrum, const KernelChain& chain, double* kernels);

}  // namespace xel::lens
