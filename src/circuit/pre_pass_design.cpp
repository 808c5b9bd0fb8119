// The design takes the shot from the circuit's settings (F-number, pixel pitch, camera model) and a few
// values of its own: the strength, and the share of the full width that is being developed, which
// moves a reduced development to the design's half grid. The green colour's kernel serves every site, so
// green alone is designed.

#include "circuit/pre_pass_design.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/camera_model.h"
#include "core/fixed_point.h"
#include "host/properties.h"
#include "host/settings.h"
#include "lens/lens.h"

namespace xel::circuit {
namespace {

namespace p = host::property;

constexpr double kNoSeparableFNumber = 64.0;  // with noise-reduction group 0
constexpr double kQ14 = 16384.0;
constexpr double kGainUnit = 1024.0;
constexpr size_t kFactorStrengthByte = 36;  // of the falloff settings; 128 = 1.0
constexpr size_t kDevelopedWidthByte = 40;  // of the level geometry

constexpr int kKernel = lens::kConditionKernelSize;
constexpr size_t kKernelCells = size_t{kKernel} * kKernel;
static_assert(kKernel <= 65, "the record holds kernels of up to 65 x 65 taps");
static_assert(lens::kSeparableDoubles == 3 * 9 * 17 && kSeparableDesignValues <= 9 * 17);

int32_t ToQ14(double v) { return Saturate<int32_t>(std::round(v * kQ14)); }

uint32_t WordAt(std::span<const uint8_t> bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// The sum of the squares of a parsed filter's taps: the site-0 terms of nine half-taps, the centre at
// entry 8, multiplied out to the whole 17 x 17 kernel.
double ParsedSumOfSquares(const stages::BayerFirParams& record) {
  constexpr int kCentre = 8;
  const stages::FirKernelBlock& k = record.firKernels[0];
  double sum = 0;
  for (int i = 0; i <= kCentre; ++i)
    for (int j = 0; j <= kCentre; ++j) {
      double tap = 0;
      for (int t = 0; t < 4; ++t)
        tap += double(WrapMul(k.halfKernels[2 * t][i], k.halfKernels[2 * t + 1][j])) * record.firTermWeight[0][t];
      tap = std::ldexp(tap, -42);  // Q14 x Q14 x Q14
      const int copies = (i == kCentre ? 1 : 2) * (j == kCentre ? 1 : 2);
      sum += copies * tap * tap;
    }
  return sum;
}

// (sqrt(S) - 1) x strength + 1: a filter that passes the plane through gives 1.
void WriteNoiseFactor(const CircuitCall& call, const CircuitSettings& settings, double sumOfSquares) {
  const double strength = WordAt(settings.falloffSettings, kFactorStrengthByte) / 128.0;
  const double factor = (std::sqrt(sumOfSquares) - 1.0) * strength + 1.0;
  (void)host::Settings(call.settings).Write(p::kPrePassNoiseFactor, factor);
}

// The design's scale: the developed share of the full width when that is a share, else 1.
double DesignScale(const host::Settings& host) {
  const uint32_t developed = WordAt(host.Get(p::kLevelGeometry), kDevelopedWidthByte);
  const uint32_t full = host.Get(p::kPrePassFullWidth);
  if (full == 0) return 1.0;
  const double share = double(developed) / double(full);
  return share > 0 && share <= 1.0 ? share : 1.0;
}

}  // namespace

void StoreRecoveryFilterTaps(std::span<const double, kSeparableDesignValues> design, stages::FirKernelBlock* kernels,
                             std::array<int32_t, 4>* termWeights) {
  // Per tap the design gives each term's row profile, which the filter runs vertically, then its column
  // profile, run horizontally.
  constexpr int kHalfTaps = 17;
  for (int k = 0; k < kHalfTaps; ++k)
    for (int t = 0; t < 4; ++t) {
      kernels->halfKernels[2 * t][k] = ToQ14(design[8 * k + 2 * t]);
      kernels->halfKernels[2 * t + 1][k] = ToQ14(design[8 * k + 2 * t + 1]);
    }
  for (int t = 0; t < 4; ++t) (*termWeights)[t] = ToQ14(design[8 * kHalfTaps + t]);
  kernels->halfTaps = kHalfTaps;
}

Status DesignPrePassRecoveryFilter(const CircuitCall& call, const CircuitSettings& settings,
                                   stages::BayerFirParams* record) {
  const PrePassDesignTraits& camera = settings.traits->prePassDesign;
  if (!camera.designsFilter) {
    if (camera.writesNoiseFactor) WriteNoiseFactor(call, settings, ParsedSumOfSquares(*record));
    return Status::kOk;
  }
  const host::Settings host(call.settings);
  if (camera.squareKernel) record->kernel2dEnable = 1;
  const bool square = record->kernel2dEnable != 0;
  const double fNumber = settings.fNumber;
  if (!square && settings.nrGroup == 0 && fNumber >= kNoSeparableFNumber) return Status::kOk;
  // A pitch of 0 gives the design no frequency scale.
  if (settings.pixelPitchNm == 0) return Status::kStageFailed;

  lens::ConditionDesign design;
  design.fNumber = fNumber;
  design.samplingDensity = 1e6 / settings.pixelPitchNm;
  design.cameraModelIndex = int32_t(settings.modelIndex);
  design.camera = settings.traits->lens;
  design.gain = host.Get(p::kPrePassDesignGain) / kGainUnit;
  design.scale = DesignScale(host);
  design.colours = lens::kDesignGreen;
  const lens::RecoveryDesignSettings shot = lens::ReadRecoveryDesignSettings(call.settings);
  const lens::DesignOverrides overrides = lens::ReadDesignOverrides();
  const lens::LensDesignTables& tables = lens::ShippedLensDesignTables();

  if (!square) {
    lens::DoubleArray separable(lens::kSeparableDoubles / 3);
    if (!IsOk(lens::DesignRecoveryFilterForCondition(design, shot, tables, overrides, separable.span(), false)))
      return Status::kStageFailed;
    const std::span<const double, kSeparableDesignValues> green(separable.data(), kSeparableDesignValues);
    for (int site = 0; site < 3; ++site)
      StoreRecoveryFilterTaps(green, &record->firKernels[site], &record->firTermWeight[site]);
    return Status::kOk;
  }

  lens::DoubleArray kernels(kKernelCells);
  if (!IsOk(lens::DesignRecoveryFilterForCondition(design, shot, tables, overrides, kernels.span(), true)))
    return Status::kStageFailed;
  record->kernel2dSize = kKernel;
  std::memset(record->kernel2d, 0, sizeof record->kernel2d);
  const double* green = kernels.data();
  double sumOfSquares = 0;
  for (int y = 0; y < kKernel; ++y)
    for (int x = 0; x < kKernel; ++x) {
      const double tap = green[y * kKernel + x];
      record->kernel2d[y][x] = tap;
      sumOfSquares += tap * tap;
    }
  WriteNoiseFactor(call, settings, sumOfSquares);
  return Status::kOk;
}

}  // namespace xel::circuit
