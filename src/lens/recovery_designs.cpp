// The recovery filter designs. A zone design evaluates the lens's transfer function at the zone's image
// height, turns it along the zone's radius, multiplies in the sensor's OLPF and pixel aperture, folds it
// for the half-rate sampling of a colour plane and cleans its point spread; the regularised inverse of
// that response is the zone's kernel, with taps only at even offsets from the centre (the taps of the
// centre's colour in the mosaic). Zones are independent and run on the worker pool; each has its own work
// arrays, so the kernels do not depend on the thread count.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/thread_pool.h"
#include "lens/recovery_design.h"
#include "lens/recovery_filter.h"
#include "lens/zone_design_steps.h"

namespace xel::lens {

// ---- Readers of the sensor and lens ---------------------------------------------------------------------

// The index of a camera model id the library does not know.
constexpr uint32_t kUnknownModelIndex = 0;

// A camera with hostOlpf takes the host's three values, the distances turned from thousandths to
// units (3500 becomes 3.5). Otherwise the table decides: the loop has no break, so the last row of
// a model wins, and a model without a row keeps the defaults of OlpfParameters.
OlpfParameters GetOlpfParameters(const RecoveryDesignSettings& host, const LensDesignTables& tables) {
  OlpfParameters olpf;
  if (host.camera.hostOlpf) {
    olpf.mode = host.olpfMode;
    olpf.d1 = host.olpfD1 / 1000.0;
    olpf.d2 = host.olpfD2 / 1000.0;
  } else if (host.cameraModelIndex != kUnknownModelIndex) {
    // An unknown camera takes no table row, whatever rows an integrator adds.
    for (const auto& row : tables.modelOlpf)
      if (row.modelIndex == host.cameraModelIndex) {
        olpf.mode = row.mode;
        // Mode 0 means no low-pass filter, so whatever distance its row carries is dropped.
        olpf.d1 = row.mode == 0 ? 0.0 : row.d1;
      }
  }
  return olpf;
}

// Aperture words are logarithmic: 1536 steps double the F-number, so a word of 4608 gives 2^3 = 8.
// With fromLensAperture the fourth word alone is used; otherwise the first word only says that the
// pair is valid, and third minus second, scaled by the percentage, gives the value: a difference
// of 3072 at 100 percent gives F4.
double GetEffectiveFNumber(const RecoveryDesignSettings& host, double fallback, bool fromLensAperture) {
  const auto& [a, b, c, d, e] = host.lensAperture;
  double f = 0;
  if (fromLensAperture) {
    if (d != 0) f = std::exp2(d / 1536.0);
  } else if (a != 0) {
    f = std::exp2((static_cast<int>(c) - static_cast<int>(b)) / 1536.0) * host.aperturePercent / 100.0;
  }
  // f is still 0 when the deciding word is 0, or when the percentage is; the caller's own F-number
  // then stands.
  return f > 0 ? f : fallback;
}

// The table lists exceptions, so with no rows every model is windowed.
bool ModelUsesFinalWindow(int32_t cameraModelIndex, const LensDesignTables& tables) {
  return !HasLensId(tables.modelsWithoutFinalWindow, static_cast<uint32_t>(cameraModelIndex));
}

// Fills two w x h planes on one frequency grid centred on zero. The full range runs from -2 to 2,
// the half range from -1 to 1; 129 points over the first and 65 over the second both step by 1/32,
// so the two grids sample the same frequencies. w and h must be at least 2, as the step divides by
// w - 1 and h - 1.
void ComputeSensorResponses(double* olpf, double* aperture, int w, int h, const OlpfParameters& p, bool halfRange,
                            double scale) {
  constexpr double kPi = std::numbers::pi;
  const double range = halfRange ? 2.0 : 4.0;
  // With k at 0 the cosine is 1 everywhere, so a missing distance leaves the OLPF without effect
  // instead of dividing by zero. Otherwise the cosine first reaches zero where the scaled
  // frequency equals d1.
  const double k = p.mode == 0 || p.d1 == 0 ? 0.0 : (kPi / 2) / p.d1;
  // The limit at zero is written out because the centre cell would otherwise be 0 / 0 and carry
  // NaN through the whole design.
  const auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(t) / t; };
  // Each response is made of factors of the column's frequency alone and of the row's alone, so each
  // factor is worked out once a column and once a row: the responses are the same doubles. `first` is the
  // OLPF's cosine along the axis (its second one in mode 5 is `second`), `sinc` the pixel aperture's.
  struct AxisTerms {
    double first, second, sinc;
  };
  // The mode's cosines along one axis at frequency f; across is true for the rows (fy).
  const auto terms = [&](double f, bool across) {
    const double s = f * scale;
    // The aperture term takes the plain frequency: scale stretches the OLPF's cosines only.
    AxisTerms t{1.0, 1.0, sinc(f * kPi / 2)};
    switch (p.mode) {
      case 0:
        break;
      case 4:
        // Mode 4 ignores d1 and d2. Its column cosine first reaches zero at 11.5 / 14.46 = 0.795,
        // its row cosine only at 11.5 / 6 = 1.917.
        t.first = across ? std::cos(s * kPi * 6 * 0.5 / 11.5) : std::cos(s * kPi * 14.46 * 0.5 / 11.5);
        break;
      case 5:
        t.first = std::cos(s * (kPi / 2) / p.d1);
        t.second = std::cos(s * (kPi / 2) / p.d2);
        break;
      default:
        t.first = std::cos(s * k);
        break;
    }
    return t;
  };
  std::vector<AxisTerms> columns(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x) columns[static_cast<size_t>(x)] = terms(x * range / (w - 1) - range / 2, false);
  for (int y = 0; y < h; ++y) {
    // Rows count down from the positive end because row 0 is the top of the plane. All the factors
    // are even, so the sign itself does not alter a response.
    const AxisTerms row = terms(range / 2 - y * range / (h - 1), true);
    for (int x = 0; x < w; ++x) {
      const AxisTerms& column = columns[static_cast<size_t>(x)];
      double response;
      // Modes 2 and 3 filter along one axis, 4 and 5 average the two axes, and every mode not
      // named here takes the product of both.
      switch (p.mode) {
        case 0:
          response = 1;
          break;
        case 2:
          response = column.first;
          break;
        case 3:
          response = row.first;
          break;
        case 4:
          response = (row.first + column.first) / 2;
          break;
        case 5:
          response = (column.first + row.first) / 2 * column.second * row.second;
          break;
        default:
          response = row.first * column.first;
          break;
      }
      const size_t i = static_cast<size_t>(y) * w + x;
      olpf[i] = response;
      aperture[i] = column.sinc * row.sinc;
    }
  }
}

// ---- Zone steps ----------------------------------------------------------------------------------------------

ComplexStack EvaluateZoneOtf(const OtfCoefficients& coefficients, int w, double s) {
  // Only the quadrant up to the centre is summed from the Legendre series; the other three are
  // mirrored from it. For w = 129, half is 64 and points is 65, and the last basis point is x = 1
  // whatever s is, which puts zero frequency on the centre cell. w must be odd for the mirrors to
  // meet there, and s at most 1 to stay inside the polynomials' range.
  const int n = static_cast<int>(coefficients.terms), m = static_cast<int>(coefficients.zones);
  const int half = w / 2, points = half + 1;
  const DoubleArray basis = BuildLegendreBasis(n, points, s);
  ComplexStack out(w, w, m * 3);
  // Summing in two passes through `product` keeps the work low: for 17 terms and 65 points it
  // takes about 91,000 multiplications a plane, against 1.2 million for the direct double sum.
  std::vector<double> product(static_cast<size_t>(points) * n), value(static_cast<size_t>(points) * points);
  const auto B = [&](int i, int a) { return basis[static_cast<size_t>(i) * n + a]; };
  for (int z = 0; z < m; ++z)
    for (int p = 0; p < 3; ++p)
      for (const bool imaginary : {false, true}) {
        // Coefficients are stored colour first, the output zone first. With 10 zones, blue of zone
        // 2 is read from block 2 x 10 + 2 = 22 and written to plane 2 x 3 + 2 = 8;
        // InterpolateZoneOtf relies on the output order.
        const double* coef =
            (imaginary ? coefficients.im : coefficients.re).data() + static_cast<size_t>(p * m + z) * n * n;
        // value(r, c) = sum over a, b of B(c, a) coef(a, b) B(r, b): (B coef B^T)(c, r).
        for (int i = 0; i < points; ++i)
          for (int b = 0; b < n; ++b) {
            double sum = 0;
            for (int a = 0; a < n; ++a) sum += B(i, a) * coef[a * n + b];
            product[static_cast<size_t>(i) * n + b] = sum;
          }
        for (int c = 0; c < points; ++c)
          for (int r = 0; r < points; ++r) {
            double sum = 0;
            for (int b = 0; b < n; ++b) sum += product[static_cast<size_t>(c) * n + b] * B(r, b);
            value[static_cast<size_t>(r) * points + c] = sum;
          }
        double* plane = imaginary ? out.imPlane(z * 3 + p) : out.rePlane(z * 3 + p);
        const auto put = [&](int r, int c, double v) { plane[static_cast<size_t>(r) * w + c] = v; };
        for (int r = 0; r <= half; ++r)
          for (int c = 0; c <= half; ++c) {
            const double v = value[static_cast<size_t>(r) * points + c];
            put(r, c, v);
            // The real part is even in both axes, so rewriting the centre row or column with its
            // own value does no harm. The imaginary part changes sign across the rows, and there
            // the centre row must be skipped, or it would be overwritten with its own negative.
            if (!imaginary) {
              put(w - 1 - r, c, v);
              put(r, w - 1 - c, v);
              put(w - 1 - r, w - 1 - c, v);
            } else {
              // Odd along the rows, even along the columns: a blur lopsided along the radius.
              if (r != half) put(w - 1 - r, c, -v);
              if (c != half) put(r, w - 1 - c, v);
              if (r != half && c != half) put(w - 1 - r, w - 1 - c, -v);
            }
          }
      }
  return out;
}

// Height is counted in zones, 0 at the first. The search takes the first whole k not below it:
// height 2.3 gives k = 3, lower = 2 and fraction = 0.7, hence 0.3 of zone 3 plus 0.7 of zone 2.
// Height 0 gives fraction 1, which is zone 0 unblended.
void InterpolateZoneOtf(const ComplexStack& zoneOtf, int zones, double height, ComplexStack& out) {
  int lower = -1;
  double fraction = 0;
  for (int k = 1; zones >= 2; ++k) {
    if (k >= height) {
      lower = k - 1;
      fraction = k - height;
      break;
    }
    // Ends the search with lower still -1 for a height beyond the last zone, such as 9.4 with ten
    // zones; the last zone is then copied, not extrapolated. A single zone never enters the loop
    // and is copied too.
    if (k >= zones - 1) break;
  }
  // One zone's three colour planes lie together, so a single run over this many cells blends them
  // all.
  const size_t cells = out.planeSize() * 3;
  const auto zoneAt = [&](const DoubleArray& a, int z) { return a.data() + static_cast<size_t>(z) * cells; };
  for (const bool imaginary : {false, true}) {
    const DoubleArray& from = imaginary ? zoneOtf.im : zoneOtf.re;
    DoubleArray& to = imaginary ? out.im : out.re;
    if (lower < 0) {
      std::copy_n(zoneAt(from, zones - 1), cells, to.data());
      continue;
    }
    const double* a = zoneAt(from, lower + 1);
    const double* b = zoneAt(from, lower);
    for (size_t i = 0; i < cells; ++i) to[i] = (1 - fraction) * a[i] + fraction * b[i];
  }
}

// Works backwards from each output cell to the point of `in` it comes from, so no cell is left
// unfilled. It reads all over the source while writing, so `out` must be another stack of the same
// size.
bool RotateSpectrum(const ComplexStack& in, ComplexStack& out, double sinA, double cosA) {
  // Written as a negated range test so that a NaN sine or cosine, from an angle that is not
  // finite, is refused as well.
  if (!(sinA >= -1 && sinA <= 1 && cosA >= -1 && cosA <= 1)) return false;
  const int w = in.width, h = in.height, cx = w / 2, cy = h / 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Y points up while rows count down; the row lookups below undo this with cy - iu.
      const int X = x - cx, Y = cy - y;
      const double u = Y * cosA - X * sinA, v = Y * sinA + X * cosA;
      const int iu = static_cast<int>(u), iv = static_cast<int>(v);
      const size_t at = static_cast<size_t>(y) * w + x;
      // A corner turned by 45 degrees reaches outside the square: X = Y = 64 asks for a point 90.5
      // cells out. Such cells become zero.
      if (iv < -cx || iv > cx || iu < -cy || iu > cy) {
        for (int p = 0; p < in.planes; ++p) out.rePlane(p)[at] = out.imPlane(p)[at] = 0;
        continue;
      }
      // The cast truncates towards zero, so the second neighbour must lie on the far side from the
      // centre: v = -2.3 gives cells -2 and -3 with weights 0.7 and 0.3.
      const int iv2 = v >= 0 ? iv + 1 : iv - 1, iu2 = u >= 0 ? iu + 1 : iu - 1;
      // A point just past the last cell, such as v = 64.4 with cx = 64, still passes the test
      // above; clamping makes its outer neighbour the edge cell itself.
      const int c0 = std::clamp(cx + iv, 0, w - 1), c1 = std::clamp(cx + iv2, 0, w - 1);
      const int r0 = std::clamp(cy - iu, 0, h - 1), r1 = std::clamp(cy - iu2, 0, h - 1);
      const double fv = std::abs(v - iv), fu = std::abs(u - iu);
      for (int p = 0; p < in.planes; ++p)
        for (const bool imaginary : {false, true}) {
          const double* src = imaginary ? in.imPlane(p) : in.rePlane(p);
          const auto s = [&](int c, int r) { return src[static_cast<size_t>(r) * w + c]; };
          const double value = fv == 0 && fu == 0 ? s(c0, r0)
                                                  : (1 - fu) * ((1 - fv) * s(c0, r0) + fv * s(c1, r0)) +
                                                        fu * ((1 - fv) * s(c0, r1) + fv * s(c1, r1));
          (imaginary ? out.imPlane(p) : out.rePlane(p))[at] = value;
        }
    }
  return true;
}

// Goes from spectrum to point spread, cleans it, returns to a spectrum, designs the inverse there
// and transforms that into taps. Two stacks take turns as source and destination, so each step's
// input is lost one step later. `kernels` must have room for (crop + 1) squared doubles per plane,
// because the last step pads.
bool SpectrumToKernels(const ComplexStack& spectrum, const KernelChain& chain, double* kernels) {
  const int crop = chain.crop, planes = spectrum.planes;
  ComplexStack cropped(crop, crop, planes), transformed(crop, crop, planes);
  CropCentre(spectrum, cropped);
  ConvertPsfOtf(cropped, transformed, Transform::kPsfFromOtf);
  CleanPsf(transformed.re.data(), cropped.re.data(), crop, crop, planes);
  // The stack still holds the imaginary part of the cropped spectrum, while CleanPsf filled only
  // the real one; left in place, it would enter the next transform as part of the point spread.
  std::fill_n(cropped.im.data(), cropped.im.size(), 0.0);
  if (chain.symmetrise) SymmetriseKernels(cropped.re.data(), crop, crop, planes);
  ConvertPsfOtf(cropped, transformed, Transform::kOtfFromPsf);
  const bool limitMet = DesignRecoveryResponse(transformed, chain.response, *chain.tables, *chain.overrides, cropped);
  ConvertPsfOtf(cropped, transformed, Transform::kPsfFromOtf);
  SparsifyKernels(transformed.re.data(), crop, crop, planes, chain.evenOnly);
  NormaliseAndPadKernels(transformed.re.data(), kernels, crop, crop, planes, chain.evenOnly);
  return limitMet;
}

namespace {

constexpr int kPlanes = 3;
constexpr int kDesignCrop = 64;
constexpr double kFullImageHeightMm = 21.635;

// True when every plane of the kernel stack sums to a finite, non-zero value.
bool KernelsUsable(const double* taps, size_t planeCells, int planes) {
  for (int p = 0; p < planes; ++p) {
    double sum = 0;
    for (size_t i = 0; i < planeCells; ++i) sum += taps[p * planeCells + i];
    // A NaN or infinite tap makes the sum non-finite, so this one test covers every tap. A zero
    // sum is refused because such a kernel cannot be scaled to sum to 1.
    if (!std::isfinite(sum) || sum == 0) return false;
  }
  return true;
}

// What every zone of one design shares.
struct ZoneInputs {
  int grid = 0;  // 129, or 65 without folding
  bool noFold = false;
  int crop = kDesignCrop;
  ComplexStack zoneOtf;  // m zones x 3 colours
  int zones = 0;
  DoubleArray olpf, aperture;
  // Carries the effective F-number worked out in SetUpDesign, not necessarily the one requested.
  ShootingCondition condition;
  double gain = 1;
  bool finalWindow = false;
  LensParameterRecord lensParameters;
  const LensDesignTables* tables = nullptr;
  const DesignOverrides* overrides = nullptr;
};

// Starts out as a failure, so a zone counts only once DesignZoneFilter has run to its end.
struct ZoneOutcome {
  bool designed = false;
  bool limitMet = false;
};

// The kernels of one zone, (crop + 1) squared per colour, into `kernel`.
ZoneOutcome DesignZoneFilter(const ZoneInputs& in, double height, double angle, double* kernel) {
  // The two stacks swap roles from step to step: interpolated, turned, multiplied by the sensor
  // responses, then folded when the grid calls for it.
  const int w = in.grid;
  ComplexStack spectrum(w, w, kPlanes), scratch(w, w, kPlanes);
  InterpolateZoneOtf(in.zoneOtf, in.zones, height, spectrum);
  if (!RotateSpectrum(spectrum, scratch, std::sin(angle), std::cos(angle))) return {};
  ApplySensorResponses(scratch, in.olpf.data(), in.aperture.data(), spectrum, in.overrides->skipSensorResponses);
  const ComplexStack* folded = &spectrum;
  int crop = in.crop;
  // Both roads must end at the crop for which RunZoneDesigns sized the buffer: 129 / 2 = 64 after
  // folding, and in.crop = 64 on the 65-point grid.
  if (!in.noFold) {
    FoldSpectrum(spectrum, scratch);
    folded = &scratch;
    crop = w / 2;
  }
  ResponseDesign response;
  response.gain = in.gain;
  response.lowFrequencyShaping = in.condition.fNumber <= 11.0;
  response.lensId = in.condition.lensId;
  // Set on both grids: noFold governs only the folding of the lens response above.
  response.fold = true;
  response.lensParameters = &in.lensParameters;
  response.commonGainLimit = in.condition.camera.commonGainLimit;
  const KernelChain chain{crop, false, true, response, in.tables, in.overrides};
  const bool limitMet = SpectrumToKernels(*folded, chain, kernel);
  const int size = crop + 1;
  // F11 itself belongs to both ranges: it gets the low-frequency shaping above and this window
  // too.
  if (in.finalWindow && in.condition.fNumber >= 11.0) {
    DoubleArray windowed(static_cast<size_t>(size) * size * kPlanes);
    WindowKernels(kernel, windowed.data(), size, size, 8.0, 0.8, kPlanes);
    std::copy_n(windowed.data(), windowed.size(), kernel);
  }
  return {true, limitMet};
}

// Runs the zones on the worker pool: each zone writes only its own kernels.
Status RunZoneDesigns(const ZoneInputs& in, const std::vector<double>& heights, const std::vector<double>& angles,
                      ZoneKernelSet& out, uint32_t* statusFlag) {
  const int zones = static_cast<int>(heights.size());
  const int size = in.crop + 1;
  // For 65 x 65 kernels a zone takes 65 x 65 x 3 = 12,675 doubles. The whole array is allocated
  // before the pool starts, so each zone's slice is fixed by its number and does not move.
  const size_t zoneDoubles = static_cast<size_t>(size) * size * kPlanes;
  out.width = out.height = size;
  out.planes = kPlanes;
  out.taps = DoubleArray(zoneDoubles * zones);
  std::vector<ZoneOutcome> outcomes(zones);
  ParallelFor(0, zones, [&](int zone) {
    outcomes[zone] = DesignZoneFilter(in, heights[zone], angles[zone], out.taps.data() + zone * zoneDoubles);
  });
  // Results are gathered in zone order on the calling thread, which makes it the one writer of the
  // flag. The flag may already be cleared when a later zone fails, so it has meaning only with a
  // good status.
  for (int zone = 0; zone < zones; ++zone) {
    if (!outcomes[zone].designed) return Status::kStageFailed;
    if (!KernelsUsable(out.taps.data() + zone * zoneDoubles, static_cast<size_t>(size) * size, kPlanes))
      return Status::kStageFailed;
    if (outcomes[zone].limitMet && statusFlag != nullptr) *statusFlag = 0;
  }
  return Status::kOk;
}

// What both designs settle before the zones: the grid, the sensor and whether diffraction dominates.
struct DesignSetup {
  ShootingCondition condition;
  bool noFold = false, diffraction = false, fullGrid = false;
  int grid = 129;
  double s = 0, pitchMm = 0;
  OlpfParameters olpf;
};

std::optional<DesignSetup> SetUpDesign(const RecoveryDesignRequest& request) {
  const RecoveryDesignSettings& host = *request.host;
  DesignSetup setup;
  setup.condition = request.condition;
  ShootingCondition& condition = setup.condition;
  // 250 pixels per millimetre is a pitch of 4000 nm; finer sensors take the 65-point grid without
  // folding.
  setup.noFold = condition.samplingDensity > 250.0;
  setup.olpf = GetOlpfParameters(host, *request.tables);
  condition.fNumber = GetEffectiveFNumber(host, condition.fNumber, false);
  // An absent pitch is the request's: 0 would always take the diffraction road.
  const double pitchNm = host.pixelPitchNm != 0 ? host.pixelPitchNm : 1e6 / condition.samplingDensity;
  setup.pitchMm = pitchNm / 1000 / 1000;
  // The limit grows with the pitch: at 0.004 mm it is 0.004 x 29 / 0.00656, about F17.7. Cameras
  // without hostOlpf never take this road.
  setup.diffraction = host.camera.hostOlpf && condition.fNumber >= setup.pitchMm * 29.0 / 0.00656;
  setup.grid = setup.noFold ? 65 : 129;
  // Halving s along with the grid keeps the frequency step the same. A density of 200 gives 0.8 on
  // 129 points, and 400 gives 0.8 on 65.
  setup.s = condition.samplingDensity * (setup.noFold ? 0.5 : 1.0) / 250;
  // A shifted centre breaks the symmetry that lets one quadrant stand for the other three.
  setup.fullGrid = host.centreShiftOn || host.centreRecordPresent;
  // The density may reach 500 before s passes 1 and leaves the Legendre range. The negated tests
  // also refuse NaN, and a zero density, which made the pitch above infinite, ends here.
  if (!(setup.s <= 1.0) || !(condition.samplingDensity > 0)) return std::nullopt;
  return setup;
}

// The coefficients of the condition: the prepared record's when it holds any, else interpolated (and
// then stored in `store` when given).
Status ObtainCoefficients(const RecoveryDesignRequest& request, const ShootingCondition& condition, LensOtfData& otf,
                          const RecoveryLensData& prepared, RecoveryLensData* store, OtfCoefficients& out) {
  // DesignZoneRecoveryFilter passes one record as both `prepared` and `store`. That works because
  // a filled record returns here, so storing happens only into an empty one.
  if (prepared.HasData()) {
    out = prepared.coefficients;
    return Status::kOk;
  }
  const LensTextFiles* text = request.overrides->textFiles ? &*request.overrides->textFiles : nullptr;
  const Status loaded = LoadConditionOtf(otf, condition, *request.tables, text, out);
  if (!IsOk(loaded)) return loaded;
  // The record takes its own copy of the coefficients and `out` stays usable, so a failed store
  // does not stop a design; PrepareRecoveryLensData tests the record itself afterwards.
  if (store != nullptr)
    (void)StoreRecoveryLensData(request.focusReference, otf.lensType, otf.maxImageHeightCode, out, *store);
  return Status::kOk;
}

// The lens-free design of the condition, its green kernel for every zone.
Status DesignDiffractionZones(const RecoveryDesignRequest& request, const DesignSetup& setup, bool spread,
                              ZoneKernelSet& out) {
  ConditionDesign design{setup.condition.fNumber,
                         setup.condition.samplingDensity,
                         setup.condition.cameraModelIndex,
                         setup.condition.camera,
                         request.gain,
                         1.0,
                         kDesignGreen};
  // Green alone: every zone and plane takes the green kernel, which is the same designed alone.
  DoubleArray green(kConditionKernelDoubles / 3);
  const Status designed =
      DesignRecoveryFilterForCondition(design, *request.host, *request.tables, *request.overrides, green.span(), true);
  if (!IsOk(designed)) return designed;
  const int zones = out.columns * out.rows;
  // Spreading puts 33 taps on every second place of 2 x 33 - 1 = 65, the size and layout of the
  // ordinary zone kernels: the centre tap 16 lands on 32.
  const int from = kConditionKernelSize, size = spread ? 2 * kConditionKernelSize - 1 : kConditionKernelSize;
  out.width = out.height = size;
  out.planes = kPlanes;
  out.taps = DoubleArray(static_cast<size_t>(size) * size * kPlanes * zones);
  // Odd places are not written when spreading; they are zero because DoubleArray starts
  // zero-filled.
  for (int e = 0; e < zones * kPlanes; ++e) {
    double* taps = out.taps.data() + static_cast<size_t>(e) * size * size;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        if (!spread)
          taps[y * size + x] = green[y * from + x];
        else if (x % 2 == 0 && y % 2 == 0)
          taps[y * size + x] = green[(y / 2) * from + x / 2];
      }
  }
  return Status::kOk;
}

// The narrow factor is tested last and so wins over the wide one. The half-diagonal is 21.635 mm
// without a factor, about 17.24 mm with the wide one and 13.34 mm with the narrow.
double HalfDiagonal(const RecoveryDesignSettings& host, int32_t model, const LensDesignTables& tables) {
  double factor = 1.0;
  if (HasLensId(tables.modelsHalfDiagonalWide, static_cast<uint32_t>(model))) factor = 0.7968;
  if (HasLensId(tables.modelsHalfDiagonalNarrow, static_cast<uint32_t>(model)) || host.narrowHalfDiagonal)
    factor = 0.6167;
  return kFullImageHeightMm * factor;
}

}  // namespace

void ZoneGeometry(const RecoveryDesignSettings& host, const LensDesignTables& tables, const ZoneGrid& grid,
                  std::vector<double>& heights, std::vector<double>& angles) {
  // Appends one height and one angle per zone in row-major order, the numbering
  // ZoneKernelSet::kernel expects, so both vectors must arrive empty. Heights are scaled so that 9
  // is the lens data's maximum image height, the unit InterpolateZoneOtf takes.
  const double maxHeight = grid.maxImageHeightMm;
  double a = 2, b = 3, halfDiagonal = HalfDiagonal(host, grid.cameraModelIndex, tables);
  if (host.wideFrame) {
    a = 9;
    b = 16;
    // Keeps the width of the 2:3 frame: 3 / sqrt(13) turns the half-diagonal into half the width,
    // and sqrt(337) / 16 turns that into the 16:9 half-diagonal. The product is about 0.955, so
    // 21.635 mm becomes 20.65.
    halfDiagonal *= 3 / std::sqrt(13.0) * std::sqrt(337.0) / 16;
  }
  const double diagonal = std::sqrt(a * a + b * b);
  for (int r = 0; r < grid.rows; ++r)
    for (int c = 0; c < grid.columns; ++c) {
      if (grid.quadrantGrid) {
        // Row 5 and column 7 land exactly on the frame's corner, whose distance is `diagonal`; its
        // height is 9 when the half-diagonal equals maxHeight. Zone (0, 0) is the optical centre,
        // with height 0 and angle 0.
        const double Y = r * a / 5, X = c * b / 7;
        heights.push_back(std::sqrt(X * X + Y * Y) * (9 / diagonal) * (halfDiagonal / maxHeight));
        angles.push_back(-std::atan2(X, Y));
        continue;
      }
      // The centre record's offset counts rows downward, the optical-centre shift upward.
      const double x = host.centreRecordPresent ? host.centreRecordX : host.centreShiftX;
      const double y = host.centreRecordPresent ? host.centreRecordY : -host.centreShiftY;
      const double rowStep = halfDiagonal * a / diagonal / 5, colStep = halfDiagonal * b / diagonal / 7;
      // Zone (5, 7) is the middle of the 11 x 15 grid. Offsets come in pixels and need pitchMm to
      // match the steps in millimetres.
      const double Y = (r - 5) * rowStep - y * grid.pitchMm, X = (c - 7) * colStep - x * grid.pitchMm;
      heights.push_back(std::sqrt(X * X + Y * Y) * 9 / maxHeight);
      double angle = std::numbers::pi / 2 - std::atan2(Y, X);
      // The subtraction can reach 3 pi / 2. For X = Y = -1 it gives 5 pi / 4, which is brought
      // back to -3 pi / 4.
      if (angle > std::numbers::pi) angle -= 2 * std::numbers::pi;
      if (angle < -std::numbers::pi) angle += 2 * std::numbers::pi;
      angles.push_back(angle);
    }
}

namespace {

ZoneInputs MakeZoneInputs(const RecoveryDesignRequest& request, const DesignSetup& setup,
                          const OtfCoefficients& coefficients) {
  ZoneInputs in;
  in.grid = setup.grid;
  in.noFold = setup.noFold;
  in.crop = kDesignCrop;
  in.condition = setup.condition;
  in.gain = request.gain;
  in.finalWindow = ModelUsesFinalWindow(setup.condition.cameraModelIndex, *request.tables);
  in.tables = request.tables;
  in.overrides = request.overrides;
  const size_t cells = static_cast<size_t>(setup.grid) * setup.grid;
  in.olpf = DoubleArray(cells);
  in.aperture = DoubleArray(cells);
  // The range must follow the grid chosen in SetUpDesign, so that each cell has the same frequency
  // here as in the lens response it multiplies.
  ComputeSensorResponses(in.olpf.data(), in.aperture.data(), setup.grid, setup.grid, setup.olpf, setup.noFold, 1.0);
  // The polynomials are evaluated once for all zones of the lens data; workers only read the
  // result and blend from it.
  in.zoneOtf = EvaluateZoneOtf(coefficients, setup.grid, setup.s);
  in.zones = static_cast<int>(coefficients.zones);
  in.lensParameters = FindLensParameters(request.host->lensParameterTable, setup.condition.lensId);
  return in;
}

}  // namespace

// The header is set before AllocateEntries, which is handed nothing but the filter and so has to
// find the grid and planes there.
void FillRecoveryFilterFromKernels(const ZoneKernelSet& kernels, XelRecoveryFilter& filter) {
  filter.mode = 1;
  filter.zoneColumns = kernels.columns;
  filter.zoneRows = kernels.rows;
  filter.planes = kernels.planes;
  filter.maxImageHeight = kernels.maxImageHeightMm;
  try {
    AllocateEntries(filter);
    const size_t tapCount = static_cast<size_t>(kernels.width) * kernels.height;
    for (int r = 0; r < kernels.rows; ++r)
      for (int c = 0; c < kernels.columns; ++c) {
        // Row 0 of a quadrant lies at the optical centre, so in six rows it is stored as row 5.
        // Its column 3, plane 1 then goes to entry (5 x 8 + 3) x 3 + 1 = 130.
        const int storedRow = kernels.quadrantGrid ? kernels.rows - 1 - r : r;
        for (int p = 0; p < kernels.planes; ++p) {
          XelRecoveryFilterEntry& entry = filter.entries[(storedRow * kernels.columns + c) * kernels.planes + p];
          double* taps = AllocateTaps(entry, kernels.width, kernels.height);
          std::copy_n(kernels.kernel(r * kernels.columns + c, p), tapCount, taps);
        }
      }
  } catch (...) {
    // An allocation can fail after some entries have their taps; releasing them all first keeps a
    // half-filled filter from reaching the caller.
    ReleaseEntries(filter);
    throw;
  }
}

Status PrepareRecoveryLensData(const RecoveryDesignRequest& request, LensOtfData& otf, RecoveryLensData& lensData) {
  const std::optional<DesignSetup> setup = SetUpDesign(request);
  if (!setup) return Status::kStageFailed;
  OtfCoefficients coefficients;
  const Status obtained = ObtainCoefficients(request, setup->condition, otf, lensData, &lensData, coefficients);
  if (!IsOk(obtained)) return obtained;
  // ObtainCoefficients ignores whether storing worked, so an empty record is the sign that it did
  // not.
  return lensData.HasData() ? Status::kOk : Status::kStageFailed;
}

Status DesignZoneRecoveryFilter(const RecoveryDesignRequest& request, LensOtfData& otf, RecoveryLensData& lensData,
                                ZoneKernelSet& out, uint32_t* statusFlag) {
  // Set before the first exit, so a design that fails early still leaves a defined value.
  if (statusFlag != nullptr) *statusFlag = 1;
  const std::optional<DesignSetup> setup = SetUpDesign(request);
  if (!setup) return Status::kStageFailed;
  out = ZoneKernelSet{};
  out.quadrantGrid = !setup->fullGrid;
  out.columns = setup->fullGrid ? 15 : 8;
  out.rows = setup->fullGrid ? 11 : 6;

  if (lensData.HasData()) {
    // With a prepared record the coefficients no longer come from `otf`, so its height code has to
    // follow the record. This must happen before OtfMaxImageHeight is asked below.
    otf.maxImageHeightCode = lensData.maxImageHeightCode;
    if (lensData.maxImageHeightCode != 0) otf.version = 3;
  }
  OtfCoefficients coefficients;
  const Status obtained = ObtainCoefficients(request, setup->condition, otf, lensData, &lensData, coefficients);
  if (!IsOk(obtained)) return obtained;
  out.maxImageHeightMm = OtfMaxImageHeight(otf, *request.tables);
  // Comes after the coefficients on purpose of order: the record and the maximum image height are
  // filled on this road too, though the kernels use no lens data.
  if (setup->diffraction) return DesignDiffractionZones(request, *setup, true, out);

  const ZoneInputs in = MakeZoneInputs(request, *setup, coefficients);
  std::vector<double> heights, angles;
  const ZoneGrid grid{out.quadrantGrid, out.columns,         out.rows, setup->condition.cameraModelIndex,
                      setup->pitchMm,   out.maxImageHeightMm};
  ZoneGeometry(*request.host, *request.tables, grid, heights, angles);
  return RunZoneDesigns(in, heights, angles, out, statusFlag);
}

Status DesignRadialRecoveryFilter(const RecoveryDesignRequest& request, LensOtfData& otf,
                                  const RecoveryLensData& lensData, ZoneKernelSet& out, uint32_t* statusFlag) {
  if (statusFlag != nullptr) *statusFlag = 1;
  const std::optional<DesignSetup> setup = SetUpDesign(request);
  if (!setup) return Status::kStageFailed;
  out = ZoneKernelSet{};
  out.columns = 10;
  out.rows = 1;
  out.maxImageHeightMm = OtfMaxImageHeight(otf, *request.tables);
  OtfCoefficients coefficients;
  // No store is passed, as the record is const here; interpolated coefficients last for this call
  // only.
  const Status obtained = ObtainCoefficients(request, setup->condition, otf, lensData, nullptr, coefficients);
  if (!IsOk(obtained)) return obtained;
  // Without spreading the diffraction kernels stay 33 x 33, while the ordinary road below gives 65
  // x 65; callers must read the size from `out`.
  if (setup->diffraction) return DesignDiffractionZones(request, *setup, false, out);

  const ZoneInputs in = MakeZoneInputs(request, *setup, coefficients);
  // Equals atan(3 / 2) - pi, the angle ZoneGeometry gives on the full grid for the top left corner
  // of an unshifted 2:3 frame.
  constexpr double kDiagonalDirection = -2.158799;
  std::vector<double> heights(10), angles(10, kDiagonalDirection);
  // Whole heights need no blending: height 4 stops the search at k = 4 with fraction 0, which is
  // zone 4 itself. Heights past the last zone of the data repeat that zone.
  for (int z = 0; z < 10; ++z) heights[z] = z;
  return RunZoneDesigns(in, heights, angles, out, statusFlag);
}

}  // namespace xel::lens
