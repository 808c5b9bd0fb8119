// The restoration pipeline over the working copy of a mosaic. Every stage runs outside developer mode;
// in developer mode the settings file switches each one (no file: none of them) and names where the
// intermediate mosaics go.
#include "lens/restoration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/fixed_point.h"
#include "core/memory.h"
#include "core/plane_bands.h"
#include "core/rows.h"
#include "core/system_properties.h"
#include "core/thread_pool.h"
#include "lens/aberration_measure.h"
#include "lens/debug_settings.h"
#include "lens/mosaic_levels.h"
#include "lens/raw_recovery.h"
#include "lens/rec_files.h"
#include "lens/restoration_limits.h"

namespace xel::lens {
namespace {

// The speed from which some cameras restore around a raised pedestal.
constexpr uint32_t kHighIso = 204800;

namespace fs = std::filesystem;

struct StageSwitches {
  bool referenceCurves = false;  // replace the measured curves by the lens record's
  bool writeCurves = false;
  bool lateral = true;
  bool recovery = true, saturationSmoothing = true, restorationLimit = true, colorDifferenceLimit = true;
  bool acGain = true;
  uint32_t restrictionLevel = 25;
  ZoneBlend blend = ZoneBlend::kTriangles;
  bool dumps = false;
  std::string dumpRoot;
  std::string redCurveFile, blueCurveFile;
};

StageSwitches ReadSwitches(bool developerMode, const LensDebugSettings* d) {
  StageSwitches s;
  if (!developerMode) return s;
  if (d == nullptr) {
    // Developer mode without its settings: every switch is off.
    s.lateral = true;
    s.referenceCurves = true;
    s.recovery = s.saturationSmoothing = s.restorationLimit = s.colorDifferenceLimit = s.acGain = false;
    return s;
  }
  s.referenceCurves = d->modeImageColorAberrationCoeff == 0;
  s.writeCurves = d->modeImageColorAberrationCoeff == 3;
  s.lateral = d->modeImageColorAberrationCoeff != 4;
  s.recovery = d->modeRecovery;
  s.saturationSmoothing = d->saturationRingingDecrease;
  s.restorationLimit = d->restLimit;
  s.colorDifferenceLimit = d->limitColorDiff;
  s.acGain = TruncateToInt32(d->acGain) == 1;
  const int32_t level = d->restLimitParam;
  s.restrictionLevel = level == 25 || level == 50 || level == 75 || level == 100 ? static_cast<uint32_t>(level) : 25;
  if (d->rawRecoveryModeIpl == 1) s.blend = ZoneBlend::kCrossedTriangles;
  if (d->rawRecoveryModeIpl == 2) s.blend = ZoneBlend::kBilinear;
  s.dumps = d->outputRawFile;
  s.dumpRoot = d->tmbDebugOutputRoot;
  s.redCurveFile = d->colorAberrationRedOutput;
  s.blueCurveFile = d->colorAberrationBlueOutput;
  return s;
}

// Intermediate mosaics, raw 16-bit samples, into the developer's folder or a fresh private folder under
// the temporary folder, made when the first mosaic is written. A file that cannot be written is skipped.
class MosaicDumps {
 public:
  MosaicDumps(bool on, const std::string& root) : on_(on) {
    if (root.size() > 1) folder_ = SettingPath(root);
  }

  void Write(const char* tag, PlaneView<const uint16_t> mosaic) {
    if (!on_) return;
    if (!folder_ && !triedTemporary_) {
      triedTemporary_ = true;
      folder_ = DumpFolder(std::nullopt);
    }
    if (!folder_) return;
    const std::string name = std::string("out_") + tag + "_" + std::to_string(mosaic.width()) + "x" +
                             std::to_string(mosaic.height()) + ".raw";
    std::ofstream file(*folder_ / name, std::ios::binary | std::ios::trunc);
    for (size_t y = 0; file && y < mosaic.height(); ++y)
      file.write(reinterpret_cast<const char*>(mosaic.row(y)), static_cast<std::streamsize>(mosaic.width() * 2));
  }

 private:
  bool on_;
  bool triedTemporary_ = false;
  std::optional<fs::path> folder_;
};

void WriteCurveText(const fs::path& file, std::span<const double> curve) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (size_t i = 0; out && i < curve.size(); ++i) out << FormatFixed6(curve[i]) << '\n';
}

// The quarter planes in one block: R, G1, G2, B of w x h samples each, left for the split to fill. Their
// rows are packed, not aligned as CarvePlanes lays them: the block is then no larger than the lateral
// stage's freed plane of differences, whose pages it takes over.
struct QuarterBlock {
  Buffer<uint16_t> samples;
  QuarterPlanes planes;
  QuarterBlock(size_t w, size_t h) : samples(AllocateBuffer<uint16_t>(4 * w * h)) {
    for (int p = 0; p < 4; ++p)
      planes.plane[p] = PlaneView<uint16_t>(samples.get() + p * w * h, w, h, static_cast<ptrdiff_t>(w));
  }
};

// Cell (r, c) of the mosaic holds G1 R / B G2; the planes and their copy `reference` take the same samples.
void SplitMosaic(PlaneView<const uint16_t> mosaic, const QuarterPlanes& q, const QuarterPlanes& reference) {
  ForEachRow(q.plane[0].height(), [&](int row) {
    const auto r = static_cast<size_t>(row);
    const uint16_t* even = mosaic.row(2 * r);
    const uint16_t* odd = mosaic.row(2 * r + 1);
    for (const QuarterPlanes* to : {&q, &reference}) {
      uint16_t *red = to->plane[0].row(r), *g1 = to->plane[1].row(r), *g2 = to->plane[2].row(r),
               *blue = to->plane[3].row(r);
      for (size_t c = 0; c < q.plane[0].width(); ++c) {
        g1[c] = even[2 * c];
        red[c] = even[2 * c + 1];
        blue[c] = odd[2 * c];
        g2[c] = odd[2 * c + 1];
      }
    }
  });
}

void MergeMosaic(const QuarterPlanes& q, PlaneView<uint16_t> mosaic) {
  ForEachRow(q.plane[0].height(), [&](int row) {
    const auto r = static_cast<size_t>(row);
    uint16_t* even = mosaic.row(2 * r);
    uint16_t* odd = mosaic.row(2 * r + 1);
    const uint16_t *red = q.plane[0].row(r), *g1 = q.plane[1].row(r), *g2 = q.plane[2].row(r),
                   *blue = q.plane[3].row(r);
    for (size_t c = 0; c < q.plane[0].width(); ++c) {
      even[2 * c] = g1[c];
      even[2 * c + 1] = red[c];
      odd[2 * c] = blue[c];
      odd[2 * c + 1] = g2[c];
    }
  });
}

// Where the optical centre's shift is known, the deconvolution's change is scaled by a gain of the F-number
// and the size of the shift (128 = 1.0): a lens far off its axis is restored less at wide apertures.
int32_t AcGain(double fNumber, double shift) {
  static constexpr double kFNumbers[10] = {0, 2.8, 4, 5.6, 8, 11, 16, 22, 32, 45};
  // Rows by shift 0, 3.3, 6.6, 10; column 0 holds the shift itself.
  static constexpr double kGain[4][10] = {{0, 128, 128, 128, 128, 128, 128, 128, 128, 128},
                                          {3.3, 96, 128, 128, 128, 128, 128, 128, 128, 128},
                                          {6.6, 32, 32, 32, 64, 64, 64, 128, 128, 128},
                                          {10, 32, 32, 32, 32, 32, 32, 64, 64, 96}};
  // A shift that is not a number counts as none.
  const double f = std::clamp(fNumber, 2.8, 45.0), s = std::isnan(shift) ? 0.0 : std::min(std::fabs(shift), 10.0);
  int j = 1;
  while (j < 9 && kFNumbers[j] < f) ++j;
  const double a = (f - kFNumbers[j - 1]) / (kFNumbers[j] - kFNumbers[j - 1]);
  int i = 1;  // of the shift rows 0..3
  while (i < 3 && kGain[i][0] < s) ++i;
  const double b = (s - kGain[i - 1][0]) / (kGain[i][0] - kGain[i - 1][0]);
  const double g = (1 - b) * ((1 - a) * kGain[i - 1][j - 1] + a * kGain[i - 1][j]) +
                   b * ((1 - a) * kGain[i][j - 1] + a * kGain[i][j]);
  return static_cast<int32_t>(g);
}

void BlendChange(const QuarterPlanes& planes, const QuarterPlanes& reference, int32_t gain) {
  ForEachRow(planes.plane[0].height(), [&](int row) {
    const auto r = static_cast<size_t>(row);
    for (int p = 0; p < 4; ++p) {
      uint16_t* s = planes.plane[p].row(r);
      const uint16_t* o = reference.plane[p].row(r);
      for (size_t c = 0; c < planes.plane[p].width(); ++c) {
        const int32_t before = static_cast<int16_t>(o[c]);
        const double change = static_cast<double>(static_cast<int16_t>(s[c]) - before) * gain;
        const int32_t value = before + static_cast<int32_t>(std::round(change / 128));  // halves away from 0
        s[c] = static_cast<uint16_t>(std::clamp(value, 0, 32767));
      }
    }
  });
}

// Back on the camera's scale: (p - pedestal) x 1024 / gain, truncated toward 0, plus black. Samples below 0
// become 0 unless the model keeps them, and nothing passes 65535. The numerator stays below 2^26 in
// magnitude and the gain is a whole number from 1 to 65535, so the quotient in doubles lies nearer to the
// exact one than any integer it does not equal and truncates as the integer division does.
void ScaleBack(const QuarterPlanes& q, const RestorationRequest& in, int32_t pedestal, PlaneView<uint16_t> mosaic) {
  const bool keepNegative = in.pedestalRule == RestorationPedestalRule::kRaisedAtHighIso && in.isoSpeed >= kHighIso;
  const int32_t low = keepNegative ? -32768 : 0;
  static constexpr int kColour[2][2] = {{1, 0}, {3, 2}};  // by row and column parity: R, G1, G2, B order
  ForEachRowVectorised(PoolRows{0, static_cast<int>(2 * q.plane[0].height())}, [&](int y) {
    const auto r = static_cast<size_t>(y / 2);
    const int* colour = kColour[y % 2];
    const uint16_t* const samples[2] = {q.plane[colour[0]].row(r), q.plane[colour[1]].row(r)};
    const RowLevels levels{{in.black[colour[0]], in.black[colour[1]]}, {in.gain[colour[0]], in.gain[colour[1]]}};
    ScaleBackRow(mosaic.row(static_cast<size_t>(y)), samples, q.plane[0].width(), levels, pedestal, low);
  });
}

// The lateral stage's view of the request: the effective area, where the mosaic lies in it, and the
// camera's words. Every sample of the mosaic counts as valid until the stage says otherwise.
LateralStageParams DescribeLateralStage(const RestorationRequest& in) {
  LateralStageParams lateral;
  lateral.imageArea = in.area;
  lateral.imageArea.width = in.frameWidth;
  lateral.imageArea.height = in.frameHeight;
  lateral.regionOffsetX = in.regionX;
  lateral.regionOffsetY = in.regionY;
  lateral.pixelPitchNm = in.pixelPitchNm;
  lateral.caLevel = in.caLevel;
  lateral.tunedGreenThresholds = in.camera.tunedGreenThresholds;
  lateral.wholeFrame = in.wholeFrame;
  lateral.validArea = {0, 0, static_cast<int32_t>(in.mosaic.width()), static_cast<int32_t>(in.mosaic.height())};
  return lateral;
}

// The curves the lateral stage follows: the measured ones, or in developer mode the lens record's when its
// settings ask for them; developer mode may also write them out. Null without curves.
const AberrationCurves* ChooseCurves(const RestorationRequest& in, const StageSwitches& on,
                                     Buffer<AberrationCurves>& referenceCurves) {
  const AberrationCurves* curves = in.curves;
  if (!in.developerMode || in.lensRecord == nullptr) return curves;
  if (on.referenceCurves) {
    referenceCurves = AllocateBuffer<AberrationCurves>(1);
    BuildAberrationCurves(*in.lensRecord, nullptr, in.developer, referenceCurves[0]);
    curves = &referenceCurves[0];
  }
  if (on.writeCurves && curves != nullptr) {
    // Into the data folder, or the files the settings name; without either the curve is not written.
    const fs::path root = ModuleRootFolder();
    const fs::path red = !on.redCurveFile.empty() ? SettingPath(on.redCurveFile)
                         : root.empty()           ? fs::path()
                                                  : root / "tmb" / "colorAbe_R_out.txt";
    const fs::path blue = !on.blueCurveFile.empty() ? SettingPath(on.blueCurveFile)
                          : root.empty()            ? fs::path()
                                                    : root / "tmb" / "colorAbe_B_out.txt";
    if (!red.empty()) WriteCurveText(red, curves->colour(0));
    if (!blue.empty()) WriteCurveText(blue, curves->colour(1));
  }
  return curves;
}

// The host's shifts of the optical centre and of the colours, and the lens's valid area.
void UseHostShifts(const RestorationHostSettings& host, LateralStageParams& lateral) {
  lateral.opticalShiftX = host.opticalShiftX;
  lateral.opticalShiftY = host.opticalShiftY;
  lateral.hostValidArea = host.lensValidArea;
  lateral.preShift = host.preShift;
  for (int i = 0; i < 2; ++i) {
    lateral.preShiftRed[i] = host.preShiftRed[i];
    lateral.preShiftBlue[i] = host.preShiftBlue[i];
  }
}

// Where the saturation map looks: the processed area and the filter's zones when the filter is usable.
SaturationMapInput DescribeSaturationMap(const RestorationRequest& in, int32_t pedestal) {
  SaturationMapInput satu;
  satu.mosaicArea = in.area;
  satu.regionX = in.regionX;
  satu.regionY = in.regionY;
  satu.filter = RecoveryFilterUsable(*in.filter) ? in.filter : nullptr;
  satu.saturationLevel = in.saturationLevel;
  satu.ratioRed = in.ratioRed;
  satu.ratioBlue = in.ratioBlue;
  satu.fixedSaturationLevel = in.camera.fixedSaturationLevel;
  satu.pedestal = pedestal;
  return satu;
}

RecoveryGeometry DescribeRecovery(const RestorationRequest& in, const SampleRect& validArea, ZoneBlend blend) {
  RecoveryGeometry g;
  g.frameWidth = in.frameWidth;
  g.frameHeight = in.frameHeight;
  g.regionX = in.regionX;
  g.regionY = in.regionY;
  g.area = in.area;
  g.validArea = validArea;
  g.useOutside = in.wholeFrame && in.recoveryReadsOutside;
  g.blend = blend;
  return g;
}

}  // namespace

int32_t RestorationPedestal(RestorationPedestalRule rule, uint32_t isoSpeed) {
  return rule == RestorationPedestalRule::kRaisedAtHighIso && isoSpeed >= kHighIso ? 4080 : 2048;
}

bool CorrectsLateralAberration(const RestorationRequest& in) {
  const StageSwitches on = ReadSwitches(in.developerMode, in.developer);
  return on.lateral && (in.curves != nullptr || (in.developerMode && in.lensRecord != nullptr && on.referenceCurves));
}

Status RestoreMosaic(const RestorationRequest& in) {
  constexpr Status kFailed = Status::kStageFailed;
  const PlaneView<uint16_t> mosaic = in.mosaic;
  const size_t w = mosaic.width() / 2, h = mosaic.height() / 2;
  if (w == 0 || h == 0 || in.filter == nullptr) return kFailed;
  const StageSwitches on = ReadSwitches(in.developerMode, in.developer);
  MosaicDumps dumps(on.dumps, on.dumpRoot);
  const int32_t pedestal = RestorationPedestal(in.pedestalRule, in.isoSpeed);
  // The lateral stage's plane of differences, freed when it ends, serves the quarter planes (the same
  // bytes, whose pages the system then does not clear again). Its green plane, whose rows are padded, would
  // serve the reference only with the padding added to the peak, so the scope ends before the reference
  // is made and that block goes back.
  std::optional<BlockReuseScope> reuse(std::in_place);

  NormaliseMosaic(mosaic, in.black, in.gain, pedestal);

  // The lateral colour aberration, on the whole mosaic.
  LateralStageParams lateral = DescribeLateralStage(in);
  Buffer<AberrationCurves> referenceCurves;
  const AberrationCurves* curves = ChooseCurves(in, on, referenceCurves);
  if (on.lateral) {
    dumps.Write("beforeTmbAbe", mosaic);
    if (curves != nullptr) {
      if (in.host.present) UseHostShifts(in.host, lateral);
      const PlaneView<int16_t> signedMosaic(reinterpret_cast<int16_t*>(mosaic.data()), mosaic.width(), mosaic.height(),
                                            mosaic.stride());
      if (!IsOk(CorrectLateralAberration(lateral, *curves, signedMosaic, in.cancel))) return kFailed;
      lateral.validArea = LateralValidArea(lateral, mosaic.width(), mosaic.height());
    }
  }

  // The planes to restore and the reference copy that the limits hold them to.
  QuarterBlock quarter(w, h);
  reuse.reset();
  QuarterBlock referenceBlock(w, h);
  const QuarterPlanes& planes = quarter.planes;
  const QuarterPlanes& reference = referenceBlock.planes;
  SplitMosaic(mosaic, planes, reference);
  const PlaneView<const int16_t> signedMosaic(reinterpret_cast<const int16_t*>(mosaic.data()), mosaic.width(),
                                              mosaic.height(), mosaic.stride());
  // The maps' outermost cells are not estimated and stay 0.
  Plane<uint16_t> redBefore = ZeroedPlaneInBands<uint16_t>(w, h), blueBefore = ZeroedPlaneInBands<uint16_t>(w, h);
  BuildColorDifferenceMaps(signedMosaic, redBefore.view(), blueBefore.view(), in.cancel);
  if (in.cancel.IsSet()) return kFailed;

  // Every mark is written, for every sample of the four planes. The block is kept after the map's last
  // use for the restoration limit's table and the colour-difference maps after restoration.
  Buffer<uint8_t> saturation = AllocateBuffer<uint8_t>(4 * w * h);
  const SaturationMapInput satu = DescribeSaturationMap(in, pedestal);
  if (!IsOk(BuildSaturationMap(satu, planes, saturation.get(), in.cancel))) return kFailed;
  dumps.Write("beforeQIM", mosaic);

  if (on.recovery) {
    // The reference still holds the planes' samples: the recovery reads it and writes the planes.
    const RecoveryGeometry g = DescribeRecovery(in, lateral.validArea, on.blend);
    if (!IsOk(RecoverQuarterPlanes(g, *in.filter, reference, planes, in.cancel))) return kFailed;
    if (on.dumps) MergeMosaic(planes, mosaic), dumps.Write("afterQIM1", mosaic);
  }
  if (in.cancel.IsSet()) return kFailed;

  if (on.acGain && in.host.present && in.host.centreShiftOn)
    BlendChange(planes, reference, AcGain(in.fNumber, in.host.centreShiftSize));

  const PlaneArea area{in.area.left / 2, in.area.top / 2, in.area.width / 2, in.area.height / 2};
  if (on.saturationSmoothing) {
    if (!IsOk(SmoothChangeNearSaturation(planes, reference, area, saturation.get(), in.cancel))) return kFailed;
    if (on.dumps) MergeMosaic(planes, mosaic), dumps.Write("afterNeighborSatu", mosaic);
  }
  // The map is read no more: its block holds the limit's table, then (with the colour-difference limit)
  // the maps after restoration, and otherwise goes back.
  const std::span<uint8_t> idleBlock(saturation.get(), 4 * w * h);
  if (on.restorationLimit &&
      !IsOk(LimitRestorationDrop(planes, reference, area, {on.restrictionLevel, in.isoSpeed, pedestal}, idleBlock,
                                 in.cancel)))
    return kFailed;
  if (!on.colorDifferenceLimit) saturation.reset();
  MergeMosaic(planes, mosaic);
  dumps.Write("afterRestLimit", mosaic);
  if (in.cancel.IsSet()) return kFailed;

  if (on.colorDifferenceLimit) {
    // The saturation map's bytes (four marks a cell) hold the two maps of 16-bit cells, whose pages it
    // has already touched.
    uint16_t* const maps = reinterpret_cast<uint16_t*>(saturation.get());
    const PlaneView<uint16_t> redAfter(maps, w, h, static_cast<ptrdiff_t>(w));
    const PlaneView<uint16_t> blueAfter(maps + w * h, w, h, static_cast<ptrdiff_t>(w));
    ZeroPlaneInBands(redAfter);
    ZeroPlaneInBands(blueAfter);
    BuildColorDifferenceMaps(signedMosaic, redAfter, blueAfter, in.cancel);
    if (in.cancel.IsSet()) return kFailed;
    if (!IsOk(LimitColorDifference(planes.plane[0], reference.plane[0], redAfter, redBefore.view(), in.isoSpeed,
                                   in.cancel)) ||
        !IsOk(LimitColorDifference(planes.plane[3], reference.plane[3], blueAfter, blueBefore.view(), in.isoSpeed,
                                   in.cancel)))
      return kFailed;
    if (on.dumps) MergeMosaic(planes, mosaic), dumps.Write("afterQIM2", mosaic);
  }
  ScaleBack(planes, in, pedestal, mosaic);
  return Status::kOk;
}

}  // namespace xel::lens
