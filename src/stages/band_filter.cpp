// The band filter: the single-pass form of the fringe correction. One channel (B, or R in the alternate
// variant) is lowered where it exceeds a limit taken from G and the other channel, by an amount bounded
// by the gradients of G and of the channel and by a weight that grows with the channel's own level.
#include <algorithm>
#include <cstdlib>

#include "core/fixed_point.h"
#include "stages/fringe_internal.h"

namespace xel::stages {
namespace {

// A model's column of settings, chosen by the level.
struct LevelColumn {
  int32_t ratioWeight, gradWeight, fixedRatio, ratioStep;
};

// Inclusive upper ends: level 47 takes column 1, level 48 column 2.
constexpr uint16_t kLevelColumnEnds[9] = {19, 47, 83, 89, 96, 103, 115, 122, 128};
// Column 2 (levels 48 to 83) has both weights at 0, so the allowance in FilterRow is 0 and no
// pixel changes.
constexpr LevelColumn kModel27Columns[9] = {
    {4, 6, 0, 4}, {8, 6, 1, 1}, {0, 0, 0, 4}, {3, 6, 0, 4}, {4, 6, 0, 4},
    {5, 6, 0, 4}, {6, 6, 0, 4}, {5, 6, 0, 4}, {4, 6, 0, 4},
};

// The request's settings converted once for all rows. FilterRow needs this copy, since lumaShift
// and gradOffset have a different meaning in request.params.
struct Prepared {
  BandFilterParams p;
  int32_t ratio;  // the fixed ratio, or 0
};

// The filter for channel `own` (0 = B, 2 = R) against `other`.
void FilterRow(const BandFilterRequest& request, const Prepared& prep, int own, int other, int32_t y, int32_t x0,
               int32_t x1) {
  const BandFilterParams& p = prep.p;
  const int32_t gain = request.gain;
  const auto& src = request.source;
  auto s = [&](int32_t x, int32_t yy, int k) -> int32_t { return src.pixel(x, yy)[k]; };
  for (int32_t x = x0; x < x1; ++x) {
    // Gradients are taken between the neighbours on either side, in the gained scale, so the row
    // and column next to the pixel must exist on all four sides.
    const int32_t gradG = WrapMul(
        DirectionalSum(std::abs(s(x - 1, y, 1) - s(x + 1, y, 1)), std::abs(s(x, y - 1, 1) - s(x, y + 1, 1))), gain);
    const int32_t gradOwn = WrapMul(DirectionalSum(std::abs(s(x - 1, y, own) - s(x + 1, y, own)),
                                                   std::abs(s(x, y - 1, own) - s(x, y + 1, own))),
                                    gain) /
                            2;
    int32_t ratio = prep.ratio;
    if (p.fixedRatio != 1) {
      // Both gradients are halved by now, so this is own over G in 1024ths, held between 2 and 3.
      // With gradOwn = 250, gradG = 192 and an offset of 4 it is 256000 / 100 = 2560. A zero
      // divisor takes the upper end.
      const int32_t divisor = WrapAdd(p.gradOffset, gradG / 2);
      ratio = divisor == 0 ? 3072 : std::clamp(WrapMul(gradOwn, 1024) / divisor, 2048, 3072);
    }
    const int32_t raw = s(x, y, own);
    // The weight comes from the ungained sample.
    const int32_t lambda = std::clamp(
        WrapMul(WrapSub(WrapMul(raw >> 6, WrapAdd(p.lumaMul, 8)) >> LimitShift(p.lumaShift), p.lumaOffset), 2), 0,
        1024);
    const int32_t g = WrapSub(WrapMul(s(x, y, 1), gain), p.sampleOffset);
    const int32_t o = WrapSub(WrapMul(s(x, y, other), gain), p.sampleOffset);
    // Everything here is in the gained scale, as is gLimit. Skipped pixels are not written, so the
    // destination keeps what it already held there.
    const int32_t excess = WrapSub(WrapSub(WrapMul(raw, gain), p.sampleOffset), MatrixLimit(p.limitMatrix, g, o));
    if (excess < 1 || g >= p.gLimit) continue;
    const int32_t z = WrapMul(std::min(std::max(ratio - 2048, 0), 1024), p.ratioWeight);
    // Blends two bounds by lambda out of 1024. Continuing the numbers above with gradWeight 6 and
    // ratioWeight 4, the G term is 6 x 96 / 2 = 288 and the own term 2048 x 250 / 2048 = 250;
    // lambda = 512 allows 269 after the division by 1024.
    const int32_t allow = WrapAdd(WrapMul(WrapMul(p.gradWeight, gradG / 2) / 2, lambda),
                                  WrapMul(WrapMul(z, gradOwn) / 2048, 1024 - lambda));
    const int32_t lowered = std::min(excess, allow / 1024);
    if (lowered == 0) continue;
    // The lowering goes back to the sample's scale: with gain 4, a lowering of 100 takes 25 off
    // the raw value.
    request.destination.pixel(x, y)[own] = static_cast<uint16_t>(std::clamp(raw - lowered / gain, 0, 65535));
  }
}

}  // namespace

// Fills in common defaults, then lets one branch override them. alt takes precedence over any
// tuning; level matters only to kByLevel and kStrong, sensitivity only to kSensitivityLimited and
// kStrong. The values are in the form RunRgbBandFilter expects and must not be converted
// beforehand.
BandFilterParams SelectBandFilterParams(bool alt, BandFilterTuning tuning, uint16_t level, int32_t sensitivity) {
  BandFilterParams p{};
  p.gradOffset = 1;
  p.lumaMul = 2;
  p.lumaShift = 1;
  p.lumaOffset = 383;
  p.limitMatrix = {695, 225, 3382, -1889};
  p.sampleOffset = 0;
  p.gLimit = 52428;
  const int32_t gLimitBySensitivity = sensitivity <= 800 ? 52428 : 56528;
  auto set = [&](int32_t ratioWeight, int32_t gradWeight, int32_t fixedRatio, int32_t ratioStep) {
    p.ratioWeight = ratioWeight;
    p.gradWeight = gradWeight;
    p.fixedRatio = fixedRatio;
    p.ratioStep = ratioStep;
  };
  if (alt) {
    p.variant = 1;
    set(2, 2, 1, 4);
    p.limitMatrix = {135, 1185, 2241, -1012};
  } else if (tuning == BandFilterTuning::kByLevel) {
    size_t column = 0;
    while (column < 9 && level > kLevelColumnEnds[column]) ++column;
    // Levels above 128 run off the search and fall back to column 0.
    const LevelColumn& c = kModel27Columns[column < 9 ? column : 0];
    set(c.ratioWeight, c.gradWeight, c.fixedRatio, c.ratioStep);
  } else if (tuning == BandFilterTuning::kSensitivityLimited) {
    set(4, 6, 0, 4);
    p.gLimit = gLimitBySensitivity;
  } else if (tuning == BandFilterTuning::kStrong) {
    set(8, 6, 1, level < 113 ? 2 : 1);
    p.gLimit = gLimitBySensitivity;
  } else {
    set(4, 6, 0, 4);
  }
  return p;
}

// Checks the request, clips the region to pixels that have neighbours, prepares the settings once
// and then filters row by row. Only one channel is ever written.
Status RunRgbBandFilter(const BandFilterRequest& request) {
  const auto& src = request.source;
  const auto& dst = request.destination;
  if (request.gain == 0 || dst.channels != src.channels || (src.channels != 3 && src.channels != 4) ||
      dst.width() != src.width() || dst.height() != src.height())
    return Status::kInvalidArgument;
  const FilterRegion& r = request.region;
  // Summed in 64 bits so that a large offset plus width cannot wrap past the check.
  if (int64_t{r.x} + r.width > static_cast<int64_t>(src.width()) ||
      int64_t{r.y} + r.height > static_cast<int64_t>(src.height()))
    return Status::kInvalidArgument;
  // Every corrected pixel reads its eight neighbours.
  const int64_t x0 = std::max<int64_t>(r.x, 1), y0 = std::max<int64_t>(r.y, 1);
  // The end is exclusive: a region covering a width of 100 filters columns 1 to 98. A region left
  // empty by the clipping is a success.
  const int64_t x1 = std::min<int64_t>(int64_t{r.x} + r.width, static_cast<int64_t>(src.width()) - 1);
  const int64_t y1 = std::min<int64_t>(int64_t{r.y} + r.height, static_cast<int64_t>(src.height()) - 1);
  if (x1 <= x0 || y1 <= y0) return Status::kOk;

  Prepared prep{request.params, 0};
  // The fixed ratio is 2 + step / 8 in 1024ths: step 4 gives 2560, 8 or more gives 3072. A step
  // below 1 leaves it at 0, which removes the own-gradient term.
  if (prep.p.fixedRatio == 1 && prep.p.ratioStep >= 1)
    prep.ratio = TruncateToInt32((std::min(prep.p.ratioStep, 8) * 0.125 + 2.0) * 1024);
  // A larger stored shift means a smaller right shift, hence a weight that rises sooner. Stored 1
  // shifts by 2: with lumaMul 2 and offset 383, a sample of 16000 weighs ((250 x 10 >> 2) - 383) x
  // 2 = 484.
  prep.p.lumaShift = std::max(3 - prep.p.lumaShift, 0);
  prep.p.gradOffset = WrapMul(prep.p.gradOffset, 4);
  // Channel 1 is G, so 2 - own names the remaining colour channel.
  const int own = prep.p.variant == 1 ? 2 : 0;
  const int32_t rows = static_cast<int32_t>(y1 - y0);
  ForEachRow(FilterRows(static_cast<int32_t>(y0), rows, static_cast<size_t>((x1 - x0) * rows)), [&](int32_t y) {
    // Stopping takes effect between rows: a row already begun is finished, later ones are left
    // unfiltered, and the status is still kOk.
    if (request.run.ShouldStop()) return;
    FilterRow(request, prep, own, 2 - own, y, static_cast<int32_t>(x0), static_cast<int32_t>(x1));
  });
  return Status::kOk;
}

}  // namespace xel::stages
