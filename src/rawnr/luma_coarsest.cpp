// Luminance noise reduction of the coarsest level: R, the green average and B are each filtered by a
// separable sigma filter (a column pass, then a row pass) whose threshold follows the sample's level
// through a noise curve, and then mixed into the level's luminance.
#include <cstring>

#include "core/fixed_point.h"
#include "rawnr/curve_index.h"
#include "rawnr/level_stages.h"
#include "rawnr/luma_mix.h"

namespace xel::rawnr {
namespace {

int RadiusOf(int32_t code) {
  switch (code) {
    case 0:
      return 0;
    case 3:
      return 2;
    case 7:
      return 3;
    default:
      return 1;
  }
}

struct SigmaPass {
  const nrparams::CurveBlock* curve;
  int32_t gain;
  Curve table;
  int radius;
  int shift;
};

SigmaPass MakePass(const nrparams::CurveBlock& curve, int32_t gain) {
  return {&curve, gain, BuildLumaNoiseTable(curve.slope, curve.knot, 512), RadiusOf(curve.window),
          RecordShift(WrapSub(12, curve.gainShift))};
}

// The threshold and the average of one sample over its window, `at(k)` giving the sample k steps away.
template <class At>
int16_t FilterSample(const SigmaPass& pass, int32_t c, int32_t radialGain, bool radial, At&& at) {
  // The products of the host's parameter words are 32-bit words: they wrap.
  int32_t t = WrapMul(pass.table[CurveIndex(c, pass.curve->offset, pass.curve->indexShift)], pass.gain) >> pass.shift;
  if (radial) t = WrapMul(t, radialGain) / 1024;
  t = Clamp(t, 0, 16383);
  int32_t sum = 0, n = 0;
  for (int k = -pass.radius; k <= pass.radius; ++k) {
    const int32_t v = at(k);
    const int32_t in = OnesMagnitude(c - v) < t;
    sum += in ? v : 0;
    n += in;
  }
  int32_t mean;
  if (radial)
    mean = n > 0 ? sum / n : c;
  else
    mean = LumaReciprocalAverage(sum, n, c);
  return static_cast<int16_t>(std::min(mean, 32767));
}

constexpr int kColumnReach = 3;  // the column pass filters rows 3 .. height - 4
constexpr int kEdgeColumns = 3;  // the row pass keeps three source columns on each side

// Row y of the column pass into d: filtered where the column pass reaches, the source row elsewhere.
void ColumnRow(const SigmaPass& pass, ConstView16 src, int y, const RadialGain& radial, int16_t* d) {
  const int w = static_cast<int>(src.width());
  if (y < kColumnReach || y >= static_cast<int>(src.height()) - kColumnReach) {
    std::memcpy(d, src.row(y), w * sizeof(int16_t));
    return;
  }
  const int16_t* rows[7];
  for (int k = -pass.radius; k <= pass.radius; ++k) rows[k + 3] = src.row(y + k);
  for (int x = 0; x < w; ++x) {
    const int32_t g = radial ? radial.At(x, y) : 0;
    d[x] = FilterSample(pass, rows[3][x], g, static_cast<bool>(radial), [&](int k) { return rows[k + 3][x]; });
  }
}

// Row y of the row pass, from s into d.
void RowRow(const SigmaPass& pass, const int16_t* s, int y, int w, const RadialGain& radial, int16_t* d) {
  const int edge = std::min(kEdgeColumns, w);
  std::memcpy(d, s, edge * sizeof(int16_t));
  for (int x = pass.radius; x < w - pass.radius; ++x) {
    const int32_t g = radial ? radial.At(x, y) : 0;
    d[x] = FilterSample(pass, s[x], g, static_cast<bool>(radial), [&](int k) { return s[x + k]; });
  }
  std::memcpy(d + w - edge, s + w - edge, edge * sizeof(int16_t));
}

}  // namespace

bool ReduceLumaNoiseCoarsest(const nrparams::Ynr3Record& rec, View16 r, View16 green, View16 b, View16 outLuma,
                             const RadialGain& radial, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const size_t w = r.width(), h = r.height();
  const nrparams::CurveBlock* columns[3] = {&rec.vr, &rec.vg, &rec.vb};
  const nrparams::CurveBlock* rows[3] = {&rec.hr, &rec.hg, &rec.hb};
  const int32_t columnGains[3] = {rec.gainVR, rec.gainVG, rec.gainVB};
  const int32_t rowGains[3] = {rec.gainHR, rec.gainHG, rec.gainHB};
  const View16 planes[3] = {r, green, b};
  SigmaPass columnPass[3], rowPass[3];
  size_t rowCost = 0;  // samples times taps of one row over both passes of the three planes
  for (int k = 0; k < 3; ++k) {
    columnPass[k] = MakePass(*columns[k], columnGains[k]);
    rowPass[k] = MakePass(*rows[k], rowGains[k]);
    rowCost += w * static_cast<size_t>(2 * columnPass[k].radius + 2 * rowPass[k].radius + 2);
  }
  // The three planes' column passes in one loop, into a work plane each (the rows the pass does not reach
  // copied), then their row passes back into the planes in another, which mixes each row into the level's
  // luminance as soon as its three planes hold it. A plane's row pass writes rows its column pass reads,
  // so the column passes end before the first row pass starts. At this level's size the filter's taps,
  // not its samples, decide whether the loops are worth the pool.
  Plane16 work = Plane16::Create(w, 3 * h);
  const View16 workAll = work;
  const View16 filtered[3] = {workAll.crop(0, 0, w, h), workAll.crop(0, h, w, h), workAll.crop(0, 2 * h, w, h)};
  const int hi = static_cast<int>(h), wi = static_cast<int>(w);
  if (!IsOk(ForEachRowVectorised(PoolRowsOrCaller{0, hi, rowCost}, cancel, [&](int y) {
        for (int k = 0; k < 3; ++k) ColumnRow(columnPass[k], planes[k], y, radial, filtered[k].row(y));
      })))
    return false;
  const int32_t mix[3] = {rec.mixR, rec.mixG, rec.mixB};
  const LumaMixInputs mixInputs{mix, r, green, b};
  static_cast<void>(ForEachRowVectorised(PoolRowsOrCaller{0, hi, rowCost}, cancel, [&](int y) {
    for (int k = 0; k < 3; ++k) RowRow(rowPass[k], filtered[k].row(y), y, wi, radial, planes[k].row(y));
    MixLumaRow(mixInputs, y, 0, wi, outLuma.row(y));
  }));
  return !cancel.IsSet();
}

}  // namespace xel::rawnr
