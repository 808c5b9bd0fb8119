// The sweeps over the signed work planes around the noise reduction: the one-sample shifts, offsets,
// white-balance rescaling, colour differences and the bilinear demosaics.
#include "vqd/vqd.h"

#include <algorithm>

#include "core/fixed_point.h"
#include "core/rows.h"

namespace xel::vqd {
namespace {

int16_t Hold(int64_t v, SampleRange range) { return static_cast<int16_t>(std::clamp<int64_t>(v, range.lo, range.hi)); }

int16_t ScaledSample(int16_t sample, double gain, int32_t clip) {
  return static_cast<int16_t>(std::min(std::max(TruncateToInt32(sample * gain), 0), clip));
}

// The four bilinear candidates of a sample and how its phase picks from them: the sample itself, the
// mean of its row neighbours, of its column neighbours and of its diagonals.
struct Rgb {
  int32_t red, green, blue;
};

template <class Store>
void Demosaic(ConstSignedPlane m, Store&& store) {
  const size_t w = m.width(), h = m.height();
  if (w == 0) return;
  ForEachRow(h, [&](size_t y) {
    const int16_t* up = m.row(y > 0 ? y - 1 : 0);
    const int16_t* mid = m.row(y);
    const int16_t* down = m.row(std::min(y + 1, h - 1));
    const bool oddRow = (y & 1) != 0;
    for (size_t x = 0; x < w; ++x) {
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
      store(y, x, v);
    }
  });
}

}  // namespace

void ShiftPlaneLeft(SignedPlane plane, int32_t offset, SampleRange range) {
  const size_t w = plane.width();
  ForEachRow(plane.height(), [&](size_t y) {
    int16_t* row = plane.row(y);
    for (size_t x = 0; x + 1 < w; ++x) row[x] = Hold(int64_t{row[x + 1]} + offset, range);
    if (w >= 3) row[w - 1] = row[w - 3];
  });
}

void ShiftPlaneRight(SignedPlane plane, int32_t offset, SampleRange range) {
  const size_t w = plane.width();
  ForEachRow(plane.height(), [&](size_t y) {
    int16_t* row = plane.row(y);
    for (size_t x = w; x-- > 1;) row[x] = Hold(int64_t{row[x - 1]} + offset, range);
    if (w >= 3) row[0] = row[2];
  });
}

void AddPlaneOffset(SignedPlane plane, int32_t offset) {
  ForEachRow(plane.height(), [&](size_t y) {
    int16_t* row = plane.row(y);
    for (size_t x = 0; x < plane.width(); ++x) row[x] = Hold(int64_t{row[x]} + offset, kPositiveSamples);
  });
}

void SubtractPlaneOffset(SignedPlane plane, int32_t offset) {
  ForEachRow(plane.height(), [&](size_t y) {
    int16_t* row = plane.row(y);
    for (size_t x = 0; x < plane.width(); ++x) row[x] = Hold(int64_t{row[x]} - offset, kSignedSamples);
  });
}

void RebuildPlanesFromDifferences(ConstSignedPlane green, ConstSignedPlane redMinusGreen,
                                  ConstSignedPlane blueMinusGreen, SignedPlane first, SignedPlane third) {
  ForEachRow(green.height(), [&](size_t y) {
    const int16_t *g = green.row(y), *rg = redMinusGreen.row(y), *bg = blueMinusGreen.row(y);
    int16_t *r = first.row(y), *b = third.row(y);
    for (size_t x = 0; x < green.width(); ++x) {
      r[x] = Hold(int32_t{g[x]} + rg[x], kPositiveSamples);
      b[x] = Hold(int32_t{g[x]} + bg[x], kPositiveSamples);
    }
  });
}

void ComputeColorDifferences(ConstSignedPlane first, ConstSignedPlane green, ConstSignedPlane third,
                             SignedPlane redMinusGreen, SignedPlane blueMinusGreen) {
  ForEachRow(green.height(), [&](size_t y) {
    const int16_t *r = first.row(y), *g = green.row(y), *b = third.row(y);
    int16_t *rg = redMinusGreen.row(y), *bg = blueMinusGreen.row(y);
    for (size_t x = 0; x < green.width(); ++x) {
      bg[x] = Hold(int32_t{b[x]} - g[x], kSignedSamples);
      rg[x] = Hold(int32_t{r[x]} - g[x], kSignedSamples);
    }
  });
}

void ApplyPlaneGains3(const std::array<SignedPlane, 3>& planes, const std::array<double, 3>& gains,
                      const std::array<int32_t, 3>& clips) {
  for (int k = 0; k < 3; ++k)
    ForEachRow(planes[k].height(), [&](size_t y) {
      int16_t* row = planes[k].row(y);
      for (size_t x = 0; x < planes[k].width(); ++x) row[x] = ScaledSample(row[x], gains[k], clips[k]);
    });
}

void ApplyBayerPhaseGains(SignedPlane plane, const std::array<double, 4>& gains, const std::array<int32_t, 4>& clips) {
  ForEachRow(plane.height(), [&](size_t y) {
    int16_t* row = plane.row(y);
    const size_t p = (y & 1) * 2;
    for (size_t x = 0; x < plane.width(); ++x) row[x] = ScaledSample(row[x], gains[p + (x & 1)], clips[p + (x & 1)]);
  });
}

void DemosaicBilinearRgb(ConstSignedPlane mosaic, SignedPlane red, SignedPlane green, SignedPlane blue) {
  Demosaic(mosaic, [&](size_t y, size_t x, const Rgb& v) {
    red.row(y)[x] = static_cast<int16_t>(v.red);
    green.row(y)[x] = static_cast<int16_t>(v.green);
    blue.row(y)[x] = static_cast<int16_t>(v.blue);
  });
}

void DemosaicBilinearGreen(ConstSignedPlane mosaic, SignedPlane green) {
  Demosaic(mosaic, [&](size_t y, size_t x, const Rgb& v) { green.row(y)[x] = Hold(v.green, kPositiveSamples); });
}

}  // namespace xel::vqd
