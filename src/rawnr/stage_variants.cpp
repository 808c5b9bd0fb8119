/*
 * Converts planes between the sizes and forms the noise reduction works with: halving and doubling
 * them, forming colour differences from the four Bayer planes, and turning luminance with two
 * differences back into pixels. Results go into planes or images the caller passes in, and nothing
 * is kept between calls. The colour difference routines choose or blend greens sample by sample,
 * since a wrong green shows up as false colour. Most loops run through the row and sample helpers,
 * so one row's work must not depend on another row's output.
 */
#include "rawnr/stage_variants.h"

#include <cassert>
#include <cstdlib>
#include <new>

#include "rawnr/greens.h"

namespace xel::rawnr {
namespace {

// Keeps the low 16 bits and does not saturate: 40000 becomes -25536. Values that need limits must
// be clamped before they get here.
inline int16_t Low16(int32_t v) { return static_cast<int16_t>(v); }

// ---- The output pixel --------------------------------------------------------------------------------
inline uint16_t Channel(int32_t v) { return static_cast<uint16_t>(Clamp(v, 0, 32767)); }

// Blue, green and red of a pixel from its luminance y and colour differences a (R - G) and b (B - G).
inline void WriteBgr(uint16_t* px, int32_t y, int32_t a, int32_t b, int32_t k) {
  // The weights undo the differences: blue minus green gives b and red minus green gives a, apart
  // from truncation. With y = 1000, a = 100, b = 50 and k = 0 the pixel is 1014, 964, 1064. Black
  // comes off after the division, because k is in sample units and not in 256ths.
  const int32_t scaled = 256 * y;
  px[0] = Channel((227 * b - 77 * a + scaled) / 256 - k);
  px[1] = Channel((scaled - 29 * b - 77 * a) / 256 - k);
  px[2] = Channel((179 * a - 29 * b + scaled) / 256 - k);
}

// ---- Colour differences ------------------------------------------------------------------------------
inline int32_t PairSum(int32_t dr, int32_t db) { return OnesMagnitude(dr) + OnesMagnitude(db); }
// The product is taken in 64 bits so that two 32-bit differences cannot overflow it. A zero on
// either side does not count as opposite.
inline bool OppositeSigns(int64_t u, int64_t v) { return u * v < 0; }

// Red and blue differences are chosen together, so both colours of a sample follow the same
// decision.
struct Pair {
  int32_t r, b;
};

// Force outranks block, and both outrank the measured outcome; invert matters only when neither is
// set.
inline bool Decide(const ColorDiffTest& test, bool outcome) {
  if (test.force != 0) return true;
  if (test.block != 0) return false;
  return test.invert != 0 ? !outcome : outcome;
}

}  // namespace

void DownscaleInterleavedChannel(ConstView16 src, View16 dst) {
  const int w = static_cast<int>(dst.width());
  // The 3 x 3 window of the last output sample reaches one row and one pixel past twice the output
  // size. Widths of src count samples, three to a pixel.
  assert(src.height() >= 2 * dst.height() + 1 && src.width() >= 3 * (2 * dst.width() + 1));
  ForEachRowVectorised(PoolRowsOrCaller{0, static_cast<int>(dst.height()), dst.width()}, [&](int y) {
    const int16_t* up = src.row(2 * y);
    const int16_t* mid = src.row(2 * y + 1);
    const int16_t* down = src.row(2 * y + 2);
    int16_t* d = dst.row(y);
    for (int x = 0; x < w; ++x) {
      const int l = 3 * (2 * x), c = l + 3, r = l + 6;  // the first channel of pixels 2x .. 2x + 2
      // A 1-2-1 kernel in both directions; the weights add up to 16, so the quotient fits 16 bits
      // again.
      const int32_t sum = 4 * mid[c] + 2 * (up[c] + down[c] + mid[l] + mid[r]) + up[l] + up[r] + down[l] + down[r];
      d[x] = Low16(sum / 16);
    }
  });
}

// Source samples land on even rows and columns, and the places between take truncated means of
// their neighbours. The last column and row have no further neighbour and are repeated.
void UpscalePlane2x(ConstView16 src, View16 dst) {
  const int w = static_cast<int>(src.width()), h = static_cast<int>(src.height());
  if (w == 0 || h == 0) return;
  assert(dst.width() >= 2 * src.width() && dst.height() >= 2 * src.height());
  const auto half = [](int32_t a, int32_t b) { return Low16((a + b) / 2); };
  ForEachRowVectorised(PoolRowsOrCaller{0, h, dst.width()}, [&](int y) {
    const int16_t* s = src.row(y);
    int16_t* even = dst.row(2 * y);
    int16_t* odd = dst.row(2 * y + 1);
    if (y == h - 1) {  // the last source row spreads over both rows
      for (int x = 0; x + 1 < w; ++x) {
        even[2 * x] = odd[2 * x] = s[x];
        even[2 * x + 1] = odd[2 * x + 1] = half(s[x], s[x + 1]);
      }
      // Also fills the whole output row pair when the source is one sample wide, as the loop above
      // then does nothing.
      even[2 * w - 2] = even[2 * w - 1] = odd[2 * w - 2] = odd[2 * w - 1] = s[w - 1];
      return;
    }
    const int16_t* next = src.row(y + 1);
    for (int x = 0; x + 1 < w; ++x) {
      even[2 * x] = s[x];
      even[2 * x + 1] = half(s[x], s[x + 1]);
      odd[2 * x] = half(next[x], s[x]);
      // A mean of two means already truncated, which can differ from a single division by 4: 1, 2
      // above 2, 3 gives 1, not 2. It reads the even row's value, so that must be stored first.
      odd[2 * x + 1] = half(half(next[x], next[x + 1]), even[2 * x + 1]);
    }
    even[2 * w - 2] = even[2 * w - 1] = s[w - 1];
    odd[2 * w - 2] = odd[2 * w - 1] = half(s[w - 1], next[w - 1]);
  });
}

// Smoothing goes to a full-size scratch plane, leaving src unchanged. The outer rows and columns
// enter the halving unsmoothed.
void DownscalePlane2xSmoothed(ConstView16 src, View16 dst) {
  Plane16 scratch = ZeroedPlaneInBands<int16_t>(src.width(), src.height());
  SmoothPlane3x3(src, scratch.view(), CancelWord());
  DownscalePlane2x(scratch.view(), dst);
}

void ConvertToBgryImagePlain(ConstView16 luma, ConstView16 a, ConstView16 b, int32_t blackLevel, RgbImageBuffer* out,
                             const CancelWord& cancel) {
  // A stop seen here leaves the caller's old image block in place; past the allocation that block
  // is gone, and rows skipped by a later stop stay zero.
  if (cancel.IsSet()) return;
  const size_t w = luma.width(), h = luma.height();
  AllocateBgryImage(w, h, out);
  static_cast<void>(ForEachRowVectorised(PoolRowsOrCaller{0, static_cast<int>(h), w}, cancel, [&](int y) {
    const int16_t *py = luma.row(y), *pa = a.row(y), *pb = b.row(y);
    uint16_t* px = reinterpret_cast<uint16_t*>(out->pixels + static_cast<size_t>(y) * out->stride);
    for (size_t x = 0; x < w; ++x) {
      WriteBgr(px + 4 * x, py[x], pa[x], pb[x], blackLevel);
      px[4 * x + 3] = Channel(py[x] - blackLevel);
    }
  }));
}

// Writes three channels per pixel into an image the caller has already allocated. The same y
// indexes planes and image, so separate row ranges touch separate output rows.
void ConvertToBgrRows(ConstView16 luma, ConstView16 a, ConstView16 b, int32_t blackLevel, const RgbImageBuffer& out,
                      int firstRow, int endRow) {
  const size_t w = luma.width();
  assert(out.stride >= 6 * w);
  for (int y = firstRow; y < endRow; ++y) {
    const int16_t *py = luma.row(y), *pa = a.row(y), *pb = b.row(y);
    uint16_t* px = reinterpret_cast<uint16_t*>(out.pixels + static_cast<size_t>(y) * out.stride);
    for (size_t x = 0; x < w; ++x) WriteBgr(px + 3 * x, py[x], pa[x], pb[x], blackLevel);
  }
}

void SubtractScaledPlaneSites(int32_t k1, int32_t k2, View16 p, ConstView16 q, const CancelWord& cancel) {
  // With both factors zero nothing is touched, not even negative samples, which the loop would
  // otherwise raise to 0.
  if (cancel.IsSet() || (k1 == 0 && k2 == 0)) return;
  const int w = static_cast<int>(p.width());
  static_cast<void>(
      ForEachRowVectorised(PoolRowsOrCaller{0, static_cast<int>(p.height()) / 2, p.width() * 2}, cancel, [&](int y) {
        int16_t* even = p.row(2 * y);
        int16_t* odd = p.row(2 * y + 1);
        const int16_t* scale = q.row(2 * y);  // both updates read q's even row
        for (int x = 1; x < w; x += 2) {
          // Factors count in 32nds: k1 = 16 with a scale sample of 100 takes off 50. Only odd
          // columns of even rows and even columns of odd rows change.
          even[x] = Low16(std::max(even[x] - (WrapMul(scale[x], k1) >> 5), 0));
          odd[x - 1] = Low16(std::max(odd[x - 1] - (WrapMul(scale[x - 1], k2) >> 5), 0));
        }
      }));
}

void ColorDiffBlendedEx(const ConstBayerPlanes& in, const ColorDiffControl& control, View16 outGreen, View16 outR,
                        View16 outB, const CancelWord& cancel) {
  const int levelShift = LimitShift(control.levelShift);
  const int differenceShift = LimitShift(WrapMul(2, control.halvedDifferenceShift));
  const int weightShift = LimitShift(3 - control.weightShiftSelector);
  (void)ForEachSample(in, cancel, [&](int y, int x) {
    const int32_t r = in.r.row(y)[x], g1 = in.g1.row(y)[x], g2 = in.g2.row(y)[x], b = in.b.row(y)[x];
    const int32_t level = std::max(g1, g2) >> levelShift;
    const int32_t bucket =
        (level > 8) + (level > 16) + (level > 32) + (level > 64) + (level > 128) + (level > 256) + (level > 512);
    // Together with the shift by bucket this stands in for a division by the green level, so the
    // mismatch is relative to brightness. Level 100 falls in bucket 4 and gives 56 + 128 = 184; a
    // shifted green difference of 10 then yields 1840 >> 4 = 115.
    const int32_t normaliser = Clamp(256 - ((level * 32) >> bucket), 0, 127) + 128;
    const int32_t mismatch = Clamp(((OnesMagnitude(g1 - g2) >> differenceShift) * normaliser) >> bucket, 0, 255);
    const int64_t product = int64_t{mismatch - control.weightOffset} * control.weightGain * 4;
    int32_t w = static_cast<int32_t>(std::clamp<int64_t>(product >> weightShift, 0, 256));
    // The fixed weight replaces the computed one after the clamp, so it is used exactly as given.
    if (control.fixedWeightOn != 0) w = control.fixedWeight;
    const int32_t average = (g1 + g2) / 2;
    outGreen.row(y)[x] = Low16(average);
    const int32_t nr = NearerGreen<int32_t>(r, g1, g2, average), nb = NearerGreen<int32_t>(b, g1, g2, average);
    // Weight w, in 256ths, moves from the average green to the nearer one. With r = 500, average
    // 400, nr = 420 and w = 64: (100 * 192 + 80 * 64) >> 8 = 95.
    outR.row(y)[x] = Low16(WrapAdd(WrapMul(r - average, 256 - w), WrapMul(r - nr, w)) >> 8);
    outB.row(y)[x] = Low16(WrapAdd(WrapMul(b - nb, w), WrapMul(b - average, 256 - w)) >> 8);
  });
}

bool ColorDiffBySign(const ConstBayerPlanes& in, ConstView16 greenAverage, ConstView16 directions, View16 outR,
                     View16 outB, const CancelWord& cancel) {
  return ForEachSample(in, cancel, [&](int y, int x) {
    const int32_t r = in.r.row(y)[x], g1 = in.g1.row(y)[x], g2 = in.g2.row(y)[x], b = in.b.row(y)[x];
    const int32_t e = greenAverage.row(y)[x];
    const bool negative = directions.row(y)[x] < 0;
    // G1 shares the red rows, so a negative direction pairs red with G2 and blue with G1, the
    // greens of the other rows.
    const Pair chosen = negative ? Pair{r - g2, b - g1} : Pair{r - g1, b - g2};
    const Pair other = negative ? Pair{r - g1, b - g2} : Pair{r - g2, b - g1};
    const Pair average{r - e, b - e};
    const int32_t averageSum = PairSum(average.r, average.b);
    Pair result;
    // The comparison is strict, so ties fall through. With r = 500, b = 450, g1 = 400, g2 = 420
    // and e = 410 all three sums are 130, and the nearer greens decide.
    if (PairSum(chosen.r, chosen.b) < averageSum)
      result = chosen;
    else if (OppositeSigns(average.r, other.r) && OppositeSigns(average.b, other.b))
      result = average;
    else if (PairSum(other.r, other.b) < averageSum)
      result = other;
    else
      result = {r - NearerGreen<int32_t>(r, g1, g2, e), b - NearerGreen<int32_t>(b, g1, g2, e)};
    outR.row(y)[x] = Low16(result.r);
    outB.row(y)[x] = Low16(result.b);
  });
}

bool ColorDiffControlled(const ConstBayerPlanes& in, ConstView16 greenAverage, ConstView16 directions,
                         const ColorDiffSteering& steering, View16 outR, View16 outB, const CancelWord& cancel) {
  return ForEachSample(in, cancel, [&](int y, int x) {
    const int32_t r = in.r.row(y)[x], g1 = in.g1.row(y)[x], g2 = in.g2.row(y)[x], b = in.b.row(y)[x];
    const int32_t e = greenAverage.row(y)[x];
    const int32_t directionSign = WrapAdd(directions.row(y)[x], steering.directionOffset) < 0 ? 1 : 0;
    // A g2First of 1 overrides g1First; without either, the sign of the offset direction decides.
    const bool g1First = steering.g2First != 1 && (steering.g1First == 1 || directionSign == steering.directionSign);
    const Pair acrossG2{r - g2, b - g1}, acrossG1{r - g1, b - g2};
    const Pair primary = g1First ? acrossG1 : acrossG2;
    const Pair secondary = g1First ? acrossG2 : acrossG1;
    const Pair average{r - e, b - e};
    const int32_t averageSum = PairSum(average.r, average.b);
    Pair result;
    if (Decide(steering.primary, PairSum(primary.r, primary.b) < averageSum)) {
      result = primary;
    } else if (Decide(steering.opposite,
                      OppositeSigns(average.r, secondary.r) && OppositeSigns(average.b, secondary.b))) {
      result = average;
    } else if (Decide(steering.secondary, PairSum(secondary.r, secondary.b) < averageSum)) {
      result = secondary;
    } else {
      result = {r - NearerGreen<int32_t>(r, g1, g2, e), b - NearerGreen<int32_t>(b, g1, g2, e)};
    }
    // Narrowed before scaling, so the scale modes work on the 16-bit values and not on the wider
    // differences.
    int32_t storedR = Low16(result.r), storedB = Low16(result.b);
    const auto scaled = [&](int32_t v) { return WrapMul(v, steering.scale) >> 5; };
    switch (steering.scaleMode) {
      case 0:
        // Mode 0 scales only where the two green pairings disagree in sign for both colours.
        if (OppositeSigns(primary.r, secondary.r) && OppositeSigns(primary.b, secondary.b)) {
          storedR = scaled(storedR);
          storedB = scaled(storedB);
        }
        break;
      case 2:
        storedR = scaled(storedR);
        storedB = scaled(storedB);
        break;
      case 3:
        // Scales only the departure from the average difference: 120 against an average of 100
        // with scale 16 becomes 110.
        storedR = WrapAdd(scaled(storedR - average.r), average.r);
        storedB = WrapAdd(scaled(storedB - average.b), average.b);
        break;
      default:
        break;
    }
    outR.row(y)[x] = Low16(storedR);
    outB.row(y)[x] = Low16(storedB);
  });
}

}  // namespace xel::rawnr
