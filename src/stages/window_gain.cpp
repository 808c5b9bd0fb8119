/*
 * Turns an exposure level into per-pixel darkening of three colour channels. The model constants
 * and the host's record first give a tone curve whose lower and upper levels follow the exposure,
 * the lens falloff at the record's box and the tone block. The channel gains are derived from that
 * same curve, so it has to be worked out before them. The pass takes curve and gains ready made,
 * tabulates every weight that depends on column or level alone, and multiplies the weights into
 * one factor per pixel. Nothing is kept between calls.
 */
#include "stages/window_gain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/fixed_point.h"

namespace xel::stages {

// A camera that is not served leaves *out untouched. The two knots are 200 apart in either case
// (700 and 500, or 450 and 250), so the raised pair moves the curve without changing its slope.
bool GetWindowModelConstants(const WindowGainTraits& camera, uint32_t isoSpeed, WindowModelConstants* out) {
  if (!camera.served) return false;
  const bool taller = camera.tallFrame;
  const bool raisedKnots = camera.raisedKnotsAtIso50 && isoSpeed == 50;
  *out = {640,
          uint16_t(taller ? 480 : 426),
          1536,
          1024,
          1024,
          30,
          uint16_t(raisedKnots ? 700 : 450),
          uint16_t(raisedKnots ? 500 : 250),
          90};
  return true;
}

// Each value is weighted by the distance to the other one: a = 100, b = 200, dh = 3, dl = 1 give w
// = 3072 and v = 1024, hence 125. Distances that sum to 0 count as equal and give the mean.
int32_t InterpolateQ12(int32_t a, int32_t b, int32_t dh, int32_t dl) {
  if (WrapAdd(dh, dl) == 0) dh = dl = 1;
  // Brings dh within -262144..262144, so that dh * 4096 stays within 2^30. Both distances are
  // shifted alike to keep their ratio.
  while (static_cast<uint32_t>(dh) + 262144u > 524288u) {
    dh >>= 2;
    dl >>= 2;
  }
  // The shifts can bring the sum to 0 again: 300000 and -299999 become 75000 and -75000. Without
  // this second test the division below would be by 0.
  if (WrapAdd(dh, dl) == 0) dh = dl = 1;
  const int32_t w = WrapDiv(WrapMul(dh, 4096), WrapAdd(dh, dl));
  const int32_t v = 4096 - w;
  constexpr int32_t kSmall = 262144;
  // Below 2^18 a value can be multiplied by a weight of up to 4096 first, which keeps its low
  // bits; a larger one is divided first so that the product fits, at the cost of those bits.
  if (a < kSmall && b < kSmall) return WrapAdd(WrapMul(w, a), WrapMul(v, b)) / 4096;
  const int32_t termA = a < kSmall ? WrapMul(w, a) / 4096 : WrapMul(a / 4096, w);
  const int32_t termB = b < kSmall ? WrapMul(v, b) / 4096 : WrapMul(b / 4096, v);
  return WrapAdd(termA, termB);
}

WindowToneCurve ComputeWindowToneCurve(uint16_t baseLevel, double ev, const LensFalloff& falloff,
                                       const std::array<double, 2>& centre, const PassToneCurve& tone,
                                       const WindowGainRecord& R, const WindowModelConstants& C) {
  // One step of ev doubles the level.
  auto level = static_cast<uint32_t>(Saturate<int64_t>(std::trunc(std::exp2(ev) * baseLevel)));
  if (falloff.present) {
    // The reference box, scaled from the reference frame onto the image.
    const int32_t halfW = (R.boxWidth + 1) >> 1, halfH = (R.boxHeight + 1) >> 1;
    int32_t left = std::max(R.boxCentreX - halfW, 0), right = std::min(R.boxCentreX + halfW, C.frameWidth - 1);
    int32_t top = std::max(R.boxCentreY - halfH, 0), bottom = std::min(R.boxCentreY + halfH, C.frameHeight - 1);
    const auto imageWidth = static_cast<uint32_t>(TruncateToInt32(2 * centre[0]));
    const auto imageHeight = static_cast<uint32_t>(TruncateToInt32(2 * centre[1]));
    // The scales are in 1/1024: an image 5760 wide over a frame of 640 gives 9216, which takes
    // edge 639 to 5751.
    const uint32_t scaleX = C.frameWidth ? (imageWidth << 10) / C.frameWidth : 1024;
    const uint32_t scaleY = C.frameHeight ? (imageHeight << 10) / C.frameHeight : 1024;
    const auto scaled = [](int32_t edge, uint32_t scale) { return WrapMul(edge, static_cast<int32_t>(scale)) / 1024; };
    left = scaled(left, scaleX);
    right = scaled(right, scaleX);
    top = scaled(top, scaleY);
    bottom = scaled(bottom, scaleY);
    if (static_cast<uint32_t>(right) > imageWidth - 1) right = static_cast<int32_t>(imageWidth - 1);
    left = std::max(left, 0);
    top = std::max(top, 0);
    const int32_t boxX = (left + right) >> 1, boxY = (top + bottom) >> 1;
    const double dx = TruncateToInt32(centre[0]) - boxX, dy = TruncateToInt32(centre[1]) - boxY;
    const ImageHeightPoint point = LookUpImageHeight(std::sqrt(dx * dx + dy * dy), falloff.pixelPitchMm);
    if (falloff.table != nullptr && falloff.divisor != 0) {
      const double t = InterpolateFalloff(falloff.table.get(), point);
      const double a = falloff.amount / 100, e = 1 / falloff.divisor;
      // t and g are in millionths. With t = 500000, an amount of 100 and a divisor of 1, g comes
      // to 2000000 and the level doubles; a smaller amount makes up less of the falloff. A t of 0
      // skips the division.
      double g = ((1000000 - t) * a * e + t) * 1000000;
      if (t != 0) g /= t;
      level = static_cast<uint32_t>(
          Saturate<int64_t>(std::trunc(double((C.falloffLevelMultiplier >> 10) * level) * g / 1000000)));
    }
  }
  // Tone gain in 1/1024 at four times the level, from the tone block's knots.
  int32_t q = 1024;
  if (tone.enabled) {
    const uint32_t key = 4 * level;
    if (const int k = FindToneSegment(tone, key); k != kNoSegment) {
      // Past the last knot there is no next one to interpolate towards, so the last offset holds.
      // An offset of 128 is the neutral one: (128 + 128) * 1024 / 256 = 1024.
      const int32_t v = k == kPastLastKnot
                            ? tone.offsets[k]
                            : InterpolateQ12(tone.offsets[k], tone.offsets[k + 1], int32_t(tone.knots[k + 1] - key),
                                             int32_t(key - tone.knots[k]));
      q = WrapMul(WrapAdd(v, 128), 1024) / 256;
    }
  }
  // With a neutral q and a multiplier of 1024, L is a sixteenth of the level, which brings it to
  // the 12-bit scale on which the pass reads the luminance: 8000 gives 500.
  const uint32_t L = ((((uint32_t{C.levelMultiplier} * level) >> 10) * static_cast<uint32_t>(q)) >> 14);
  uint32_t lower, upper;
  // Above the lower knot both ends slide up with the level and keep their distance: L = 500 with
  // offset 30 and knots 250 and 450 gives 530 and 730. Otherwise the knots themselves are the
  // floor.
  if (L + C.levelOffset > C.lowerKnot) {
    lower = L + C.levelOffset;
    upper = C.upperKnot - C.lowerKnot + L + C.levelOffset;
  } else {
    lower = C.lowerKnot;
    upper = C.upperKnot;
  }
  const int32_t span = std::max(static_cast<int32_t>(upper - lower), 0);
  // Both divisions truncate toward zero: a span of 200 and a numerator of 1536 give -7856, then
  // -7. A span of 0 skips the first.
  int32_t slope = -1023 * C.slopeNumerator;
  if (span != 0) slope /= span;
  slope /= 1024;
  return {1, 1, uint16_t(lower), int16_t(slope), 1, 255, uint16_t(L), uint16_t(upper)};
}

std::array<uint16_t, 3> ComputeWindowGains(const WindowGainRecord& R, const WindowModelConstants& C,
                                           const WindowToneCurve& curve, const std::array<uint32_t, 4>& wb) {
  // The white-balance words are read as halves: the low halves of R, G1 and B.
  const auto low = [](uint32_t word) { return static_cast<uint32_t>(static_cast<int16_t>(word & 0xFFFF)); };
  const uint32_t dR = R.channelFactor[0] * low(wb[0]), dG = R.channelFactor[1] * low(wb[1]),
                 dB = R.channelFactor[2] * low(wb[3]);
  const uint32_t lower = curve.lower, upper = curve.upper;
  uint32_t k = 0;
  if (curve.squared == 1) {
    // The test keeps 4 * upper - 6 * lower from going below 0 in unsigned arithmetic. The two
    // formulas meet at the border: lower 2 and upper 3 give 256 by either. Levels 250 and 450 take
    // the first and give 381.
    if (3 * lower <= 2 * upper) {
      const uint32_t divisor = (4 * upper - 6 * lower) * upper + 3 * lower * lower;
      k = divisor ? (3 * (upper - lower) * (upper - lower) * 1024) / divisor : 0;
    } else {
      k = lower ? ((upper - lower) * 1024) / (2 * lower) : 0;
    }
  } else {
    const uint32_t divisor = 2 * upper - lower;
    k = divisor ? ((upper - lower) * 1024) / divisor : 0;
  }
  uint32_t g[3];
  g[1] = (C.channel1GainFactor * k) >> 10;
  // Red and blue are set so that gain times channel product matches green's, up to truncation. A
  // channel product of 0 leaves P undivided, and the limit below then brings it into range.
  const uint32_t P = dG * g[1];
  g[0] = dR ? P / dR : P;
  g[2] = dB ? P / dB : P;
  const uint32_t m = std::max(g[0], g[2]);
  // Scaling all three by the larger of red and blue keeps their ratios: 300, 33, 150 become 255,
  // 28, 127. Green is not part of m, so it needs the cap of its own.
  if (m > 255)
    for (uint32_t& gi : g) gi = std::min<uint32_t>(gi * 255 / m, 255);
  // A factor of 1024 is neutral in each of the three places: the shifts by 10 and 20 together take
  // off exactly 1024 cubed.
  const uint32_t s = uint32_t{R.gainFactor2} * R.gainFactor1;
  std::array<uint16_t, 3> out;
  for (int i = 0; i < 3; ++i) out[i] = static_cast<uint16_t>((((s * g[i]) >> 10) * R.gainFactor3) >> 20);
  return out;
}

namespace {

// A host coordinate or length scaled into the pass's pixels, as the 16-bit word the pass compares.
int32_t ScaleWord(uint16_t word, double factor, double geometryScale) {
  return static_cast<uint16_t>(TruncateToInt32(word * factor * geometryScale));
}

struct WindowTerms {
  bool enabled;
  int32_t centreY, yAddend, offset, base, slope, xShift, yShift;
  std::vector<int32_t> columnTerm;  // min(|xs - cx|, 1023) + x addend, per rectangle column
};

// The distance is the longer leg plus half the shorter, which needs no square root: 30 and 40 give
// 55 where the true distance is 50. Inside the offset the weight is the base; beyond it the weight
// changes by slope / 8 per unit.
int32_t WindowWeight(const WindowTerms& w, int32_t a, int32_t b) {
  const int32_t d = std::clamp((2 * std::max(a, b) + 1 + std::min(a, b)) >> 1, 0, 1023);
  const int32_t e = std::max(d - w.offset, 0);
  return std::clamp(((e * w.slope) >> 3) + w.base, 0, 255);
}

}  // namespace

Status RunWindowGainPass(const WindowGainPass& p) {
  // The rectangle is kept inside the source and the destination; the second image is read clamped.
  const size_t width = std::min(p.luminance.channel[3].width(), p.output.channel[0].width());
  // Only channel 0 of the output is measured, so its other three channels must be at least as
  // large.
  const size_t height = std::min(p.luminance.channel[3].height(), p.output.channel[0].height());
  const PassSpan rows = IntersectSpan(p.rect.y, p.rect.height, uint32_t(height));
  const PassSpan columns = IntersectSpan(p.rect.x, p.rect.width, uint32_t(width));
  // Window terms that depend on the column only are worked out once.
  std::array<WindowTerms, 3> windows;
  for (int i = 0; i < 3; ++i) {
    const WindowGainRecord::Window& w = p.record->windows[i];
    WindowTerms& t = windows[i];
    t.enabled = w.enable != 0;
    t.centreY = ScaleWord(w.centreY, p.factor, p.geometryScale);
    t.yAddend = ScaleWord(w.yAddend, p.factor, p.geometryScale);
    t.offset = ScaleWord(w.offset, p.factor, p.geometryScale);
    t.base = ScaleWord(w.base, p.factor, p.geometryScale);
    t.slope = w.slope;
    // A shift by 32 or more is undefined for a 32-bit value, so only the count modulo 32 is used.
    t.xShift = w.xShift % 32;
    t.yShift = w.yShift % 32;
    const int32_t centreX = ScaleWord(w.centreX, p.factor, p.geometryScale);
    const int32_t xAddend = ScaleWord(w.xAddend, p.factor, p.geometryScale);
    t.columnTerm.resize(columns.end - columns.first);
    for (uint32_t x = columns.first; x < columns.end; ++x) {
      // Columns are counted from the rectangle's left edge and moved by the origin before the
      // shift, so the window centres refer to that shifted grid and not to the image's columns.
      const int32_t xs = TruncateToInt32(x + p.origin[0]) >> t.xShift;
      t.columnTerm[x - columns.first] = std::min(std::abs(xs - centreX), 1023) + xAddend;
    }
  }
  // Window A's weight scaled by the exposure step and the geometry scale, for every weight it can have.
  std::array<int32_t, 257> windowAScaled;
  // The table runs to 256 because that is the weight of a disabled window. A step of 0.5 turns 200
  // into 400; a step or scale outside (0, 1] changes nothing.
  for (int32_t weight = 0; weight <= 256; ++weight) {
    double w = weight;
    if (p.factor > 0 && p.factor <= 1.0) w = std::trunc(w * (1 / p.factor));
    if (p.geometryScale > 0 && p.geometryScale <= 1.0) w = std::trunc(w * (1 / p.geometryScale));
    windowAScaled[size_t(weight)] = TruncateToInt32(w);  // a tiny step raises it past any 32-bit weight
  }
  // The tone weight depends on the luminance's top 12 bits only.
  const WindowToneCurve& c = p.curve;
  const int toneShift = LimitShift(c.shift + 2);
  std::array<int32_t, 4096> toneWeights;
  // Brighter levels get more weight. With lower 530, slope -7, offset 255 and a total shift of 3,
  // level 630 gives t = 167, squared 108, weight 148; at or below 530 the weight is only 2.
  for (int32_t level = 0; level < 4096; ++level) {
    int32_t t = std::max(level - int32_t{c.lower}, 0);
    t = std::clamp(((t * c.slope) >> toneShift) + c.offset, 0, 255);
    if (c.enable == 0) t = 256;
    if (c.squared != 0) t = (t * t) >> 8;
    toneWeights[size_t(level)] = std::max(256 - t, 0);
  }

  uint32_t cancel = 0;
  Status status = Status::kOk;
  for (uint32_t r = rows.first; r < rows.end; ++r) {
    const size_t sy = size_t(p.rect.y + int64_t{r});
    const auto clampedRow = [&](const PlaneView<uint16_t>& plane) {
      return plane.row(std::min(sy, plane.height() - 1));
    };
    const uint16_t* in[3] = {clampedRow(p.colour.channel[0]), clampedRow(p.colour.channel[1]),
                             clampedRow(p.colour.channel[2])};
    const size_t colourWidth = p.colour.channel[0].width();
    const uint16_t* luminance = p.luminance.channel[3].row(sy);
    uint16_t* out[4];
    for (int ch = 0; ch < 4; ++ch) out[ch] = p.output.channel[ch].row(sy);
    int32_t rowTerm[3];
    for (int i = 0; i < 3; ++i) {
      const int32_t ys = TruncateToInt32(r + p.origin[1]) >> windows[i].yShift;
      rowTerm[i] = std::min(std::abs(ys - windows[i].centreY), 1023) + windows[i].yAddend;
    }
    for (uint32_t x = columns.first; x < columns.end; ++x) {
      const size_t sx = size_t(p.rect.x + int64_t{x});
      int32_t weight[3];
      // An enabled window gives at most 255 and a disabled one 256, which the shifts by 8 below
      // pass through unchanged.
      for (int i = 0; i < 3; ++i)
        weight[i] =
            windows[i].enabled ? WindowWeight(windows[i], windows[i].columnTerm[x - columns.first], rowTerm[i]) : 256;
      weight[0] = windowAScaled[size_t(weight[0])];
      const int32_t toneWeight = toneWeights[luminance[sx] >> 4];
      // Window A's weight may be scaled far above 256; the product is formed in 64 bits.
      const int64_t W = ((((int64_t{weight[1]} * weight[0]) >> 8) * weight[2] >> 8) * toneWeight) >> 8;
      const size_t cx = std::min(sx, colourWidth - 1);
      int32_t result[3];
      // The cap of 255 also absorbs a window A weight scaled far up. A gain of 128 with W = 148
      // gives 74, and a sample of 10000 becomes 2890.
      for (int i = 0; i < 3; ++i) {
        const auto gain = static_cast<int32_t>(std::min<int64_t>((int64_t{p.gains[i]} * W) >> 8, 255));
        result[i] = (in[i][cx] * gain) >> 8;
        out[i][sx] = static_cast<uint16_t>(result[i]);
      }
      // A quarter-scale luminance of the result, close to (19 R + 38 G + 7 B) / 256.
      const int32_t n = -result[2], m = -(result[0] + 2 * result[1]);
      // The sums are kept negative so that the last shift rounds the magnitude up: 1000 in all
      // channels gives 250, and a red of 1 alone still gives 1 instead of 0.
      const int32_t v = 2 * (n + 2 * m) - (n >> 2) + (m >> 2) + (m >> 1);
      out[3][sx] = static_cast<uint16_t>(-(v >> 6));
    }
    if (p.progress != nullptr) {
      // The row is already written when the host is asked, so a cancel leaves the finished rows in
      // the output. Another answer does not stop the loop, and the next row's answer replaces it.
      status = HostStatus(p.progress(TruncateToInt32(double(r) / p.rect.height * 100.0), p.progressContext, &cancel));
      if (cancel == 1) return Status::kCancelled;
    }
  }
  return status;
}

}  // namespace xel::stages
