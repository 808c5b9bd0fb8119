/*
 * Prepares a record of elliptical regions and applies it to four-channel pixels, optionally mixing
 * in a second image. ScaleRegionGeometry and ComputeRegionThresholds rewrite the record in place.
 * RunColorRegionPass then only reads it, so its worker rows can share it, and both must have
 * finished before the pass starts. Within the pass each pixel is loaded whole, darkened by at most
 * one region, mixed if asked, and stored at the same position; the mix therefore takes its weight
 * from the already darkened luminance.
 */
#include "stages/color_region.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_point.h"
#include "core/rows.h"

namespace xel::stages {
namespace {

// Twenty bits: times the square of a 16-bit difference this stays below 2^52, so the sums in
// Distances fit 64 bits.
constexpr int32_t kMaxCoefficient = 0xFFFFF;

// 2^26 over the squared half-axis, held at kMaxCoefficient so that small axes stay small ellipses.
int32_t AxisCoefficient(int32_t field, double scale) {
  const int64_t axis = Saturate<int64_t>(std::trunc(double(static_cast<uint32_t>(field)) * scale));
  if (axis == 0) return kMaxCoefficient;
  const uint64_t magnitude = static_cast<uint64_t>(axis < 0 ? -axis : axis);
  // From 2^32 on the square would overflow 64 bits. The quotient is already 0 for any half-axis
  // above 8192, so returning 0 continues the same curve; a side with coefficient 0 adds no
  // distance.
  if (magnitude >= (uint64_t{1} << 32)) return 0;
  return static_cast<int32_t>(std::min<uint64_t>((uint64_t{1} << 26) / (magnitude * magnitude), kMaxCoefficient));
}

// The offset is added modulo 2^16 before scaling, so a centre moved left of 0 becomes a large one:
// word 4 with offset -10 gives 65530.
uint16_t ScaleCentre(uint16_t word, int32_t offset, double scale) {
  const auto moved = static_cast<uint16_t>(word + offset);
  return static_cast<uint16_t>(TruncateToInt32(moved * scale));
}

void ScaleAxes(EllipseAxes* axes, int i, double scale) {
  for (int32_t* side : {axes->right, axes->left, axes->below, axes->above}) side[i] = AxisCoefficient(side[i], scale);
}

std::array<uint16_t, 3> Distances(const uint16_t* centreX, const uint16_t* centreY, const EllipseAxes& axes, uint16_t x,
                                  uint16_t y) {
  std::array<uint16_t, 3> out;
  for (int i = 0; i < 3; ++i) {
    // Squares in 64 bits: a centre far outside the image must not wrap into a near one.
    const int64_t dx = int64_t{x} - centreX[i], dy = int64_t{y} - centreY[i];
    // Each axis picks its half by the pixel's side, so an ellipse may be lopsided; the centre
    // column and row count as right and below.
    const int64_t kx = x >= centreX[i] ? axes.right[i] : axes.left[i];
    const int64_t ky = y >= centreY[i] ? axes.below[i] : axes.above[i];
    // The shift of 19 turns 2^26 into 128. A half-axis of 64 has coefficient 16384: 64 pixels away
    // gives 128, and 128 pixels away gives 512, where the cap begins.
    const int64_t d = ((kx * dx * dx) >> 19) + ((ky * dy * dy) >> 19);
    out[i] = static_cast<uint16_t>(std::min<int64_t>(d, 512));
  }
  return out;
}

// Index of the smallest distance; a tie, such as several at the cap of 512, goes to the lowest
// index.
int Nearest(const std::array<uint16_t, 3>& d) {
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (d[i] < d[k]) k = i;
  return k;
}

}  // namespace

// Run this once per loaded record: a second call would move the centres again and take the
// coefficients for half-axes. In the zones, i is the region, so all nine region and zone pairs are
// covered.
void ScaleRegionGeometry(ColorRegionRecord* r, int32_t offsetX, int32_t offsetY, double scale) {
  for (int i = 0; i < 3; ++i) {
    r->centreX[i] = ScaleCentre(r->centreX[i], offsetX, scale);
    r->centreY[i] = ScaleCentre(r->centreY[i], offsetY, scale);
    for (ExclusionZones& zone : r->zones) {
      zone.centreX[i] = ScaleCentre(zone.centreX[i], offsetX, scale);
      zone.centreY[i] = ScaleCentre(zone.centreY[i], offsetY, scale);
    }
    ScaleAxes(&r->axes, i, scale);
    for (ExclusionZones& zone : r->zones) ScaleAxes(&zone.axes, i, scale);
  }
}

// Starts from baseThreshold each time, so repeated calls do not compound. The centre must be in
// the same frame as the record's region centres at the time of the call.
void ComputeRegionThresholds(const LensFalloff& falloff, const std::array<double, 2>& centre, const PassToneCurve& tone,
                             ColorRegionRecord* r) {
  for (int i = 0; i < 3; ++i) {
    int64_t v = r->baseThreshold[i];
    if (falloff.present) {
      const double dx = WrapSub(TruncateToInt32(centre[0]), r->centreX[i]);
      const double dy = WrapSub(TruncateToInt32(centre[1]), r->centreY[i]);
      const ImageHeightPoint point = LookUpImageHeight(std::sqrt(dx * dx + dy * dy), falloff.pixelPitchMm);
      if (falloff.table != nullptr && falloff.divisor != 0) {
        const double t = InterpolateFalloff(falloff.table.get(), point);
        const double a = falloff.amount / 100, e = 1 / falloff.divisor;
        // With amount 100 and divisor 1, t = 500000 gives a gain of 2; t = 1000000 gives 1
        // whatever the amount. A t of 0 has its own branch to avoid dividing by zero.
        const double gain = t == 0 ? a * 1000000 * e : ((1000000 - t) * a * e + t) / t;
        v = Saturate<int64_t>(std::trunc(double(v) * gain));
      }
    }
    double m = 1.0;
    if (tone.enabled) {
      const auto key = static_cast<uint32_t>(4 * v);
      if (const int k = FindToneSegment(tone, key); k != kNoSegment) {
        // This segment has no following knot to interpolate towards, so its offset is taken alone.
        if (k == kPastLastKnot) {
          m = tone.offsets[k];
        } else {
          const double w = double(tone.knots[k + 1] - key) / double(tone.knots[k + 1] - tone.knots[k]);
          m = tone.offsets[k] * w + tone.offsets[k + 1] * (1 - w);
        }
        // An interpolated offset of 128 leaves the threshold as it is, and 256 makes it 1.5 times
        // as large. Without a segment m stays 1.
        m = m * 0.00390625 + 0.5;
      }
    }
    r->threshold[i] = static_cast<uint16_t>(std::min<int64_t>(Saturate<int64_t>(std::trunc(double(v) * m)), 65535));
  }
}

std::array<uint16_t, 3> RegionDistances(const ColorRegionRecord& r, uint16_t x, uint16_t y) {
  return Distances(r.centreX, r.centreY, r.axes, x, y);
}

// The record stores each zone's values by region; this gathers one region's three zones so that
// Distances can serve both cases. The result is indexed by zone.
std::array<uint16_t, 3> ExclusionDistances(const ColorRegionRecord& r, int region, uint16_t x, uint16_t y) {
  std::array<uint16_t, 3> cx, cy;
  EllipseAxes axes;
  for (int z = 0; z < 3; ++z) {
    cx[z] = r.zones[z].centreX[region];
    cy[z] = r.zones[z].centreY[region];
    axes.right[z] = r.zones[z].axes.right[region];
    axes.left[z] = r.zones[z].axes.left[region];
    axes.below[z] = r.zones[z].axes.below[region];
    axes.above[z] = r.zones[z].axes.above[region];
  }
  return Distances(cx.data(), cy.data(), axes, x, y);
}

// With these words the tone weight is 1023 up to knot[1], then falls: at t = 1020 it is 1023 - 11
// * 720 / 8 = 33. The ISO 50 set starts falling later and more steeply.
RegionMixParams DefaultRegionMix(uint32_t isoSpeed) {
  RegionMixParams p{
      {0, 300, 1023},     {0, 0, -11},        {0, 0, 3}, {1023, 1023, 1023}, {1024, 384}, 560, {1023, 1023, 1023},
      {1023, 1023, 1023}, {1023, 1023, 1023}, 8};
  if (isoSpeed == 50) {
    p.knot[1] = 600;
    p.slope[2] = -19;
    p.secondScale = 1023;
  }
  return p;
}

namespace {

struct Pixel {
  int32_t r, g, b, y;
};

// Darkens a pixel by the nearest region unless an exclusion zone holds it.
Pixel DarkenInRegions(const ColorRegionRecord& rec, Pixel in, uint16_t px, uint16_t py) {
  const std::array<uint16_t, 3> d = RegionDistances(rec, px, py);
  const int k = Nearest(d);
  // Only the nearest region counts: when it is off, the next nearest is not tried.
  if (rec.on[k] == 0) return in;
  // Full weight inside the ellipse, fading outside it. With fade 32 the weight loses one per unit
  // of distance and reaches 0 at 256; with fade 0 it never falls.
  const int32_t c1 = std::clamp(((d[k] - 128) * int32_t{rec.fade[k]}) >> 5, 0, 128);
  const int32_t w1 = 128 - c1;
  if (w1 == 0) return in;
  // The excess over the threshold as a share of the luminance, in 1/256: 1000 against 500 gives
  // 128. The division needs a non-zero luminance, which the caller checks.
  const int32_t ratio = std::max(((in.y - rec.threshold[k]) * 256) / in.y, 0);
  const int32_t s = (((int32_t{rec.strength[k]} * ratio) >> 4) * w1) >> 7;
  if ((s & 0xFFFF) == 0) return in;
  const std::array<uint16_t, 3> e = ExclusionDistances(rec, k, px, py);
  const int m = Nearest(e);
  // The opposite sense to c1: 0 inside the zone, rising to 128 outside. A zoneFade of 0 keeps it
  // at 0 everywhere, which leaves the pixel unchanged.
  const int32_t c2 = std::clamp(((e[m] - 128) * int32_t{rec.zoneFade[3 * k + m]}) >> 5, 0, 128);
  const int32_t s2 = (c2 * (s & 0xFFFF)) >> 7;
  if ((s2 & 0xFFFF) == 0) return in;
  const int64_t fR = (int64_t{rec.redReduction[k]} * s2) >> 8, fG = (int64_t{rec.greenReduction[k]} * s2) >> 8,
                fB = (int64_t{rec.blueReduction[k]} * s2) >> 8;
  // The weights sum to 256, so equal reductions of the three colours reduce the luminance by the
  // same share.
  const int64_t fY = (150 * fG + 29 * fB + 77 * fR) >> 8;
  const auto reduce = [](int32_t v, int64_t f) {
    // The product of two 16-bit values can pass the signed 32-bit range, hence the unsigned
    // arithmetic. A factor of 64 takes a quarter: 1000 becomes 750.
    return int32_t(uint16_t(v - int32_t((uint32_t(v) * uint32_t(f & 0xFFFF)) >> 8)));
  };
  return {reduce(in.r, fR), reduce(in.g, fG), reduce(in.b, fB), reduce(in.y, fY)};
}

// The tone weight of the mix, 0..1023, from the darkened luminance.
int32_t MixToneWeight(const RegionMixParams& p, int32_t y) {
  const int32_t t = y >> 4;
  int32_t v = 0;
  if (t < p.knot[0])
    v = ShiftRight(WrapMul(p.slope[0], t), p.shift[0] & 31) + p.offset[0];
  else if (t < p.knot[1])
    v = ShiftRight(WrapMul(p.slope[1], t - p.knot[0]), p.shift[1] & 31) + p.offset[1];
  else if (t < p.knot[2])
    v = ShiftRight(WrapMul(p.slope[2], t - p.knot[1]), p.shift[2] & 31) + p.offset[2];
  // From the last knot on no segment applies and the weight is 0.
  return std::clamp(v, 0, 1023);
}

// A second0 of 1024 and a second2 of 0 are neutral: gains and offsets are then 0 and the pixel
// changes only by the cap at 32767.
Pixel MixWithSecond(const RegionMixParams& p, Pixel in, uint16_t second0, uint16_t second2) {
  const int32_t g = MixToneWeight(p, in.y);
  const int32_t a = static_cast<int16_t>(second0 - 1024);
  const int32_t u = (second2 * p.secondScale) >> 10;
  // Squaring the weight makes the effect drop faster than the weight: at 512 only a quarter of the
  // signed difference a remains.
  const int32_t q = (((g * g) >> 10) * a) / 1024;
  const int32_t colour[3] = {in.r, in.g, in.b};
  int32_t gains[3], mixed[3], offsets[3];
  for (int j = 0; j < 3; ++j) {
    gains[j] = static_cast<int16_t>(WrapMul(p.gain[j], q) >> 10);
    mixed[j] = colour[j] + ((gains[j] * colour[j]) >> 8);
    offsets[j] = (WrapMul(u, p.offsetFactor[j]) >> 10) & 0xFFFF;
  }
  const int32_t mixedY = in.y + ((((29 * gains[2] + 150 * gains[1] + 77 * gains[0]) >> 8) * in.y) >> 8);
  const int32_t offsetY = (29 * offsets[2] + 150 * offsets[1] + 77 * offsets[0]) >> 8;
  const auto blend = [&](int32_t x1, int32_t o) {
    // Blend 0 adds the offset, blend 16 replaces it with a gain of 1 + u / 1024, and values
    // between interpolate. For x1 = 1000, u = 512 and o = 100, blends 0, 8 and 16 give 1100, 1300
    // and 1500.
    const int32_t v = WrapAdd(WrapAdd(WrapMul(WrapSub(WrapMul(u & 0xFFFF, x1) >> 10, o), p.blend) >> 4, x1), o);
    return std::min<int32_t>(uint16_t(v), 32767);
  };
  return {blend(mixed[0], offsets[0]), blend(mixed[1], offsets[1]), blend(mixed[2], offsets[2]),
          blend(mixedY, offsetY)};
}

}  // namespace

void RunColorRegionPass(const ColorRegionPass& p) {
  const size_t width = std::min(p.source.channel[0].width(), p.destination.channel[0].width());
  const size_t height = std::min(p.source.channel[0].height(), p.destination.channel[0].height());
  // The spans count from the rectangle's corner, so rect.y and rect.x are added back for plane
  // positions, while the origins are added to the bare offsets.
  const PassSpan rows = IntersectSpan(p.rect.y, p.rect.height, uint32_t(height));
  const PassSpan columns = IntersectSpan(p.rect.x, p.rect.width, uint32_t(width));
  const ColorRegionRecord& rec = *p.record;
  const bool regions = rec.enable == 1;
  const int32_t secondX = TruncateToInt32(p.secondOffset[0]), secondY = TruncateToInt32(p.secondOffset[1]);
  // A row costs what the regions it crosses make it cost: runs of rows go to whichever worker is free.
  ForEachRow(SharedRuns::OrCaller(int(rows.first), int(rows.end), columns.end - columns.first, 16), [&](int row) {
    const auto r = static_cast<uint32_t>(row);
    const size_t sy = size_t(p.rect.y + int64_t{r});
    const uint16_t* in[4];
    uint16_t* out[4];
    for (int c = 0; c < 4; ++c) {
      in[c] = p.source.channel[c].row(sy);
      out[c] = p.destination.channel[c].row(sy);
    }
    const uint16_t *second0 = nullptr, *second2 = nullptr;
    size_t secondWidth = 0;
    if (p.mix) {
      const PlaneView<uint16_t>& s0 = p.second.channel[0];
      // Clamping repeats the second image's border rows, and needs that image to have at least one
      // row; channel 2 is read at positions limited by channel 0's size.
      const size_t y2 = size_t(std::clamp<int64_t>(int64_t{secondY} + r, 0, int64_t(s0.height()) - 1));
      second0 = s0.row(y2);
      second2 = p.second.channel[2].row(y2);
      secondWidth = s0.width();
    }
    const auto py = static_cast<uint16_t>(TruncateToInt32(r + p.origin[1]));
    for (uint32_t x = columns.first; x < columns.end; ++x) {
      const size_t sx = size_t(p.rect.x + int64_t{x});
      Pixel px{in[0][sx], in[1][sx], in[2][sx], in[3][sx]};
      // Zero luminance is skipped because DarkenInRegions divides by it.
      if (regions && px.y != 0)
        px = DarkenInRegions(rec, px, static_cast<uint16_t>(TruncateToInt32(x + p.origin[0])), py);
      if (p.mix) {
        const size_t x2 = size_t(std::clamp<int64_t>(int64_t{secondX} + x, 0, int64_t(secondWidth) - 1));
        px = MixWithSecond(p.params, px, second0[x2], second2[x2]);
      }
      out[0][sx] = uint16_t(px.r);
      out[1][sx] = uint16_t(px.g);
      out[2][sx] = uint16_t(px.b);
      out[3][sx] = uint16_t(px.y);
    }
  });
}

}  // namespace xel::stages
