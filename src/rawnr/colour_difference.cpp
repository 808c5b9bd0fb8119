// The first stage of every level: a green reference and the two colour differences R - G and B - G.
// The full-size level takes the green along the local edge, the middle levels blend the difference
// against the green average with the one against the nearer green where the two greens disagree, and the
// coarsest level takes the green average alone. All three are point operations.
#include <algorithm>
#include <vector>

#include "rawnr/stages.h"

namespace xel::rawnr {
namespace {

// The green of the two nearer to v (a tie takes g2), or the average when that is nearer still.
inline int32_t NearerGreen(int32_t v, int32_t g1, int32_t g2, int32_t average) {
  const int32_t q = OnesMagnitude(v - g1) < OnesMagnitude(v - g2) ? g1 : g2;
  return OnesMagnitude(v - q) < OnesMagnitude(v - average) ? q : average;
}

template <class Sample>
bool ForEachSample(const ConstBayerPlanes& in, const CancelWord& cancel, Sample&& sample) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(in.r.width());
  ForRows(0, static_cast<int>(in.r.height()), in.r.width(), cancel, [&](int y) {
    for (int x = 0; x < w; ++x) sample(y, x);
  });
  return !cancel.IsSet();
}

// The mismatch weight of the middle levels (0..256) from the two greens; the constants are the
// level's built-in control values.
constexpr int32_t kLevelShift = 4;
constexpr int32_t kMismatchShift = 4;  // twice the halved shift 2
constexpr int32_t kWeightOffset = 20;
constexpr int32_t kWeightGain = 15;
constexpr int32_t kWeightShift = 1;  // 3 minus the selector 2

inline int32_t MismatchWeight(int32_t g1, int32_t g2) {
  const int32_t level = std::max(g1, g2) >> kLevelShift;
  const int32_t bucket =
      (level > 8) + (level > 16) + (level > 32) + (level > 64) + (level > 128) + (level > 256) + (level > 512);
  const int32_t normaliser = Clamp(256 - ((level * 32) >> bucket), 0, 127) + 128;
  const int32_t mismatch = Clamp(((OnesMagnitude(g1 - g2) >> kMismatchShift) * normaliser) >> bucket, 0, 255);
  return Clamp(((mismatch - kWeightOffset) * kWeightGain * 4) >> kWeightShift, 0, 256);
}

// One row of the directional difference; `directions` is the row of the direction map, `pe` that of the
// green average.
void ColorDiffRow(const ConstBayerPlanes& in, const int16_t* pe, const int16_t* directions, int y, int w, View16 outR,
                  View16 outB) {
  const int16_t *pr = in.r.row(y), *pg1 = in.g1.row(y), *pg2 = in.g2.row(y), *pb = in.b.row(y);
  int16_t* oR = outR.row(y);
  int16_t* oB = outB.row(y);
  for (int x = 0; x < w; ++x) {
    const int32_t r = pr[x], g1 = pg1[x], g2 = pg2[x], b = pb[x];
    const int32_t e = pe[x];
    const bool vertical = directions[x] < 0;
    const int32_t dr = r - (vertical ? g1 : g2);
    const int32_t db = b - (vertical ? g2 : g1);
    int32_t resultR, resultB;
    if (OnesMagnitude(dr) + OnesMagnitude(db) < OnesMagnitude(r - e) + OnesMagnitude(b - e)) {
      resultR = dr;
      resultB = db;
    } else {
      resultR = r - NearerGreen(r, g1, g2, e);
      resultB = b - NearerGreen(b, g1, g2, e);
    }
    oR[x] = static_cast<int16_t>(resultR);
    oB[x] = static_cast<int16_t>(resultB);
  }
}

}  // namespace

bool ColorDiffByDirection(const ConstBayerPlanes& in, ConstView16 greenAverage, ConstView16 directions, View16 outR,
                          View16 outB, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(in.r.width());
  ForRows(0, static_cast<int>(in.r.height()), in.r.width(), cancel,
          [&](int y) { ColorDiffRow(in, greenAverage.row(y), directions.row(y), y, w, outR, outB); });
  return !cancel.IsSet();
}

bool ColorDiffAlongGradients(const ConstBayerPlanes& in, const ConstBayerPlanes& steering, View16 outR, View16 outB,
                             const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(in.r.width());
  const int h = static_cast<int>(in.r.height());
  const int pairs = h / 2;
  ForRowBands(0, (h + 1) / 2, in.r.width() * 2, [&](int first, int end) {
    std::vector<int16_t> directions(2 * static_cast<size_t>(w)), average(w);
    for (int k = first; k < end; ++k) {
      if (cancel.IsSet()) return;
      // The map is 0 on the outer rows (and on the last row of an odd height).
      if (k >= 1 && k < pairs - 1)
        GradientDirectionPair(steering, k, w, directions.data(), directions.data() + w);
      else
        std::fill(directions.begin(), directions.end(), int16_t{0});
      for (int y = 2 * k; y < std::min(2 * k + 2, h); ++y) {
        const int16_t *g1 = steering.g1.row(y), *g2 = steering.g2.row(y);
        for (int x = 0; x < w; ++x) average[x] = static_cast<int16_t>((g1[x] + g2[x]) / 2);
        ColorDiffRow(in, average.data(), directions.data() + static_cast<size_t>(y - 2 * k) * w, y, w, outR, outB);
      }
    }
  });
  return !cancel.IsSet();
}

bool ColorDiffBlended(const ConstBayerPlanes& in, View16 outGreen, View16 outR, View16 outB, const CancelWord& cancel) {
  return ForEachSample(in, cancel, [&](int y, int x) {
    const int32_t r = in.r.row(y)[x], g1 = in.g1.row(y)[x], g2 = in.g2.row(y)[x], b = in.b.row(y)[x];
    const int32_t w = MismatchWeight(g1, g2);
    const int32_t a = (g1 + g2) / 2;
    outGreen.row(y)[x] = static_cast<int16_t>(a);
    const int32_t nr = NearerGreen(r, g1, g2, a);
    const int32_t nb = NearerGreen(b, g1, g2, a);
    outR.row(y)[x] = static_cast<int16_t>(((r - a) * (256 - w) + (r - nr) * w) >> 8);
    outB.row(y)[x] = static_cast<int16_t>(((b - nb) * w + (b - a) * (256 - w)) >> 8);
  });
}

bool ColorDiffSimple(const ConstBayerPlanes& in, View16 outGreen, View16 outR, View16 outB, const CancelWord& cancel) {
  return ForEachSample(in, cancel, [&](int y, int x) {
    const int32_t a = (in.g1.row(y)[x] + in.g2.row(y)[x]) / 2;
    outGreen.row(y)[x] = static_cast<int16_t>(a);
    outR.row(y)[x] = static_cast<int16_t>(in.r.row(y)[x] - a);
    outB.row(y)[x] = static_cast<int16_t>(in.b.row(y)[x] - a);
  });
}

}  // namespace xel::rawnr
