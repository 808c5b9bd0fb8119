// The sweeps over the signed work planes around the noise reduction: the one-sample shifts, offsets,
// white-balance rescaling, colour differences and the bilinear demosaics.
#include "vqd/vqd.h"

#include <algorithm>
#include <cassert>

#include "core/fixed_point.h"
#include "core/rows.h"

namespace xel::vqd {
namespace {

template <class T>
int16_t Hold(T v, SampleRange range) {
  return static_cast<int16_t>(std::clamp<T>(v, range.lo, range.hi));
}

// Runs sweep(row, T{}) over the plane's rows, compiled for AVX2 too, with T the integer type that a sample
// plus the offset is formed in: 32 bits where the offset leaves the sum no room to wrap (every offset the
// circuits pass), which the compiler widens, and 64 bits otherwise.
template <class Sweep>
void SweepWithOffset(SignedPlane plane, int32_t offset, Sweep&& sweep) {
  constexpr int32_t kNarrowOffset = 1 << 30;
  const bool narrow = offset > -kNarrowOffset && offset < kNarrowOffset;
  ForEachRowVectorised(plane.height(), [&](size_t y) {
    if (narrow)
      sweep(plane.row(y), int32_t{});
    else
      sweep(plane.row(y), int64_t{});
  });
}

// trunc(sample x gain) held in 0..clip, as TruncateToInt32 and the two limits give it. The limits go first,
// in doubles, which the compiler widens: a product below 0 (or NaN, which TruncateToInt32 makes 0) gives
// max(0, ...) = 0 either way, one above the clip gives the clip, and between them the truncations agree.
// The clip comes held by PlaneClip, so the result fits the plane.
int16_t ScaledSample(int16_t sample, double gain, int32_t clip) {
  const double v = sample * gain;
  const double held = v > 0 ? v : 0.0;  // NaN too
  return static_cast<int16_t>(held < clip ? static_cast<int32_t>(held) : clip);
}

// A host's clip level as the 16-bit plane can hold it. min(max(v, 0), clip) with the clip held to
// -32768..32767 is that value saturated to the plane's range, for every clip: a level above 32767 leaves
// the highlights at 32767 where stored unheld they would wrap to negative samples.
int32_t PlaneClip(int32_t clip) { return Clamp(clip, -32768, 32767); }

// The four bilinear candidates of a sample and how its phase picks from them: the sample itself, the
// mean of its row neighbours, of its column neighbours and of its diagonals.
struct Rgb {
  int32_t red, green, blue;
};

// Columns [begin, end) of row y of the demosaic, each sample's candidates handed to store(x, rgb).
template <class Store>
[[gnu::always_inline]] inline void DemosaicRow(ConstSignedPlane m, size_t y, size_t begin, size_t end, Store&& store) {
  const size_t w = m.width(), h = m.height();
  const int16_t* up = m.row(y > 0 ? y - 1 : 0);
  const int16_t* mid = m.row(y);
  const int16_t* down = m.row(std::min(y + 1, h - 1));
  const bool oddRow = (y & 1) != 0;
  for (size_t x = begin; x < end; ++x) {
    const size_t l = x > 0 ? x - 1 : 0, r = std::min(x + 1, w - 1);
    const int32_t c0 = mid[x];
    const int32_t c1 = (int32_t{mid[l]} + mid[r]) >> 1;
    const int32_t c2 = (int32_t{up[x]} + down[x]) >> 1;
    const int32_t c3 = (int32_t{up[l]} + up[r] + down[l] + down[r]) >> 2;
    Rgb v;
    switch ((oddRow ? 2 : 0) + (x & 1)) {
      case 0:
        v = {c0, (c1 + c2) >> 1, c3};
        break;
      case 1:
        v = {c1, (c0 + c3) >> 1, c2};
        break;
      case 2:
        v = {c2, (c3 + c0) >> 1, c1};
        break;
      default:
        v = {c3, (c2 + c1) >> 1, c0};
        break;
    }
    store(x, v);
  }
}

template <class Store>
void Demosaic(ConstSignedPlane m, Store&& store) {
  if (m.width() == 0) return;
  ForEachRow(m.height(),
             [&](size_t y) { DemosaicRow(m, y, 0, m.width(), [&](size_t x, const Rgb& v) { store(y, x, v); }); });
}

// The green of row y, held in 0..32767. Between the first and last columns no neighbour is clamped, and
// the phase's pick is a select the compiler widens: the straight mean (c1 + c2) >> 1 where the column's
// parity is the row's, the diagonal one (c0 + c3) >> 1 elsewhere, as DemosaicRow picks them.
[[gnu::always_inline]] inline void GreenRow(ConstSignedPlane m, size_t y, int16_t* __restrict green) {
  const size_t w = m.width();
  const auto edge = [&](size_t x, const Rgb& v) { green[x] = Hold(v.green, kPositiveSamples); };
  if (w <= 2) return DemosaicRow(m, y, 0, w, edge);
  DemosaicRow(m, y, 0, 1, edge);
  const int16_t* up = m.row(y > 0 ? y - 1 : 0);
  const int16_t* mid = m.row(y);
  const int16_t* down = m.row(std::min(y + 1, m.height() - 1));
  const size_t parity = y & 1;
  for (size_t x = 1; x + 1 < w; ++x) {
    const int32_t c0 = mid[x];
    const int32_t c1 = (int32_t{mid[x - 1]} + mid[x + 1]) >> 1;
    const int32_t c2 = (int32_t{up[x]} + down[x]) >> 1;
    const int32_t c3 = (int32_t{up[x - 1]} + up[x + 1] + down[x - 1] + down[x + 1]) >> 2;
    const int32_t straight = (c1 + c2) >> 1, diagonal = (c0 + c3) >> 1;
    green[x] = Hold(((x ^ parity) & 1) == 0 ? straight : diagonal, kPositiveSamples);
  }
  DemosaicRow(m, y, w - 1, w, edge);
}

// first = green + (R - G), third = green + (B - G) along a row, each held in 0..32767.
[[gnu::always_inline]] inline void RebuildRow(const int16_t* g, const int16_t* rg, const int16_t* bg,
                                              int16_t* __restrict r, int16_t* __restrict b, size_t width) {
  for (size_t x = 0; x < width; ++x) {
    r[x] = Hold(int32_t{g[x]} + rg[x], kPositiveSamples);
    b[x] = Hold(int32_t{g[x]} + bg[x], kPositiveSamples);
  }
}

// trunc(sample x gain) held in 0..clip along a row, stored saturated to the plane's range.
[[gnu::always_inline]] inline void ScaleRow(int16_t* row, size_t width, double gain, int32_t clip) {
  const int32_t held = PlaneClip(clip);
  for (size_t x = 0; x < width; ++x) row[x] = ScaledSample(row[x], gain, held);
}

}  // namespace

void ShiftPlaneLeft(SignedPlane plane, int32_t offset, SampleRange range) {
  const size_t w = plane.width();
  SweepWithOffset(plane, offset, [&](int16_t* row, auto wide) {
    using T = decltype(wide);
    for (size_t x = 0; x + 1 < w; ++x) row[x] = Hold(T{row[x + 1]} + offset, range);
    if (w >= 3) row[w - 1] = row[w - 3];
  });
}

void ShiftPlaneRight(SignedPlane plane, int32_t offset, SampleRange range) {
  const size_t w = plane.width();
  SweepWithOffset(plane, offset, [&](int16_t* row, auto wide) {
    using T = decltype(wide);
    for (size_t x = w; x-- > 1;) row[x] = Hold(T{row[x - 1]} + offset, range);
    if (w >= 3) row[0] = row[2];
  });
}

void AddPlaneOffset(SignedPlane plane, int32_t offset) {
  const size_t w = plane.width();
  SweepWithOffset(plane, offset, [&](int16_t* row, auto wide) {
    using T = decltype(wide);
    for (size_t x = 0; x < w; ++x) row[x] = Hold(T{row[x]} + offset, kPositiveSamples);
  });
}

void SubtractPlaneOffset(SignedPlane plane, int32_t offset) {
  const size_t w = plane.width();
  SweepWithOffset(plane, offset, [&](int16_t* row, auto wide) {
    using T = decltype(wide);
    for (size_t x = 0; x < w; ++x) row[x] = Hold(T{row[x]} - offset, kSignedSamples);
  });
}

void ComputeColorDifferences(ConstSignedPlane first, ConstSignedPlane green, ConstSignedPlane third,
                             SignedPlane redMinusGreen, SignedPlane blueMinusGreen) {
  ForEachRowVectorised(green.height(), [&](size_t y) {
    const int16_t *r = first.row(y), *g = green.row(y), *b = third.row(y);
    int16_t *rg = redMinusGreen.row(y), *bg = blueMinusGreen.row(y);
    for (size_t x = 0; x < green.width(); ++x) {
      bg[x] = Hold(int32_t{b[x]} - g[x], kSignedSamples);
      rg[x] = Hold(int32_t{r[x]} - g[x], kSignedSamples);
    }
  });
}

void ApplyBayerPhaseGains(SignedPlane plane, const std::array<double, 4>& gains, const std::array<int32_t, 4>& clips) {
  ForEachRowVectorised(plane.height(), [&](size_t y) {
    int16_t* row = plane.row(y);
    const size_t p = (y & 1) * 2;
    const double evenGain = gains[p], oddGain = gains[p + 1];
    const int32_t evenClip = PlaneClip(clips[p]), oddClip = PlaneClip(clips[p + 1]);
    for (size_t x = 0; x < plane.width(); ++x)
      row[x] = ScaledSample(row[x], (x & 1) != 0 ? oddGain : evenGain, (x & 1) != 0 ? oddClip : evenClip);
  });
}

void DemosaicBilinearRgb(ConstSignedPlane mosaic, SignedPlane red, SignedPlane green, SignedPlane blue) {
  Demosaic(mosaic, [&](size_t y, size_t x, const Rgb& v) {
    red.row(y)[x] = static_cast<int16_t>(v.red);
    green.row(y)[x] = static_cast<int16_t>(v.green);
    blue.row(y)[x] = static_cast<int16_t>(v.blue);
  });
}

void RebuildScaledPlanes(const ScaledRebuild& in, const std::array<SignedPlane, 3>& planes) {
  const ConstSignedPlane m = in.mosaic;
  assert(planes[0].height() == m.height() && planes[1].height() == m.height() && planes[2].height() == m.height());
  if (m.width() == 0) return;
  ForEachRowVectorised(m.height(), [&](size_t y) {
    int16_t* green = planes[1].row(y);
    GreenRow(m, y, green);
    RebuildRow(green, in.redMinusGreen.row(y), in.blueMinusGreen.row(y), planes[0].row(y), planes[2].row(y), m.width());
    for (int k = 0; k < 3; ++k) ScaleRow(planes[k].row(y), planes[k].width(), in.gains[k], in.clips[k]);
  });
}

}  // namespace xel::vqd
