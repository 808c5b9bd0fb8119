// The chroma half's plane stages: bilinear demosaic into plane sets, the pyramid, the level-0 prefilter and
// direction map, the range-limited smoothing of every level, the colour-difference extraction against the
// better-matching green, and the discharge that pulls colour toward grey by hue, saturation and level.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "vqd/cnr_stages.h"
#include "vqd/odd_columns.h"
#include "vqd/sixteen_lanes.h"
#include "vqd/white_balance.h"

// The vector types below never cross a call that is not inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace xel::vqd {

PlaneSet NewPlaneSet(int width, int height) {
  PlaneSet set;
  for (Image& p : set) p = NewUnclearedImage(width, height);
  return set;
}

SetView ViewOf(const PlaneSet& set) {
  SetView v;
  for (int i = 0; i < 5; ++i) v[i] = set[i].view();
  return v;
}

ChromaPair NewPair(int width, int height) { return {NewImage(width, height), NewImage(width, height)}; }

ChromaPair NewUnclearedPair(int width, int height) {
  return {NewUnclearedImage(width, height), NewUnclearedImage(width, height)};
}

void ReleaseImages(PlaneSet& set) {
  for (Image& p : set) p = Image();
}

void ReleaseImages(ChromaPair& pair) {
  pair.u = Image();
  pair.v = Image();
}

// ---- demosaic ----

namespace {

// Eight columns (V = I32x8, from an even column) or one of a demosaicked row, the means around each sample
// of the mosaic's rows above (u), at (c) and below (d): the sample itself, the mean of its row neighbours, of
// its column neighbours and of its diagonals, each rounded. Each colour takes one of them by the column's
// parity (`odd` all ones in the odd columns) and the row's; Gm is the rounded mean of the two greens. Every
// mean of 16-bit samples is itself in the 16-bit range; `lift` then gives what plane j stores of it.
template <class V, class Lift>
[[gnu::always_inline]] inline void DemosaicColumns(bool oddRow, const int16_t* u, const int16_t* c, const int16_t* d,
                                                   int16_t* const (&out)[5], int x, const Lift& lift) {
  using lanes::LoadWide;
  using lanes::Select;
  const V odd = OddColumns<V>(x);
  const V centre = LoadWide<V>(c + x);
  const V across = (LoadWide<V>(c + x - 1) + LoadWide<V>(c + x + 1) + 1) >> 1;
  const V upDown = (LoadWide<V>(u + x) + LoadWide<V>(d + x) + 1) >> 1;
  const V diagonal =
      (LoadWide<V>(u + x - 1) + LoadWide<V>(u + x + 1) + LoadWide<V>(d + x - 1) + LoadWide<V>(d + x + 1) + 2) >> 2;
  // Red and blue rows: R G1 / G2 B.
  const V r = oddRow ? Select(odd, diagonal, upDown) : Select(odd, across, centre);
  const V g1 = oddRow ? Select(odd, upDown, diagonal) : Select(odd, centre, across);
  const V g2 = oddRow ? Select(odd, across, centre) : Select(odd, diagonal, upDown);
  const V b = oddRow ? Select(odd, centre, across) : Select(odd, upDown, diagonal);
  lanes::StoreNarrow(out[kR] + x, lift(r, kR));
  lanes::StoreNarrow(out[kG1] + x, lift(g1, kG1));
  lanes::StoreNarrow(out[kG2] + x, lift(g2, kG2));
  lanes::StoreNarrow(out[kB] + x, lift(b, kB));
  lanes::StoreNarrow(out[kGm] + x, lift((g1 + g2 + 1) >> 1, kGm));
}

// The planes as the means come.
struct Unlifted {
  template <class V>
  [[gnu::always_inline]] V operator()(V v, int) const {
    return v;
  }
};

// Each plane lifted by its pedestal and held in 0..32767.
struct Lifted {
  std::array<int32_t, 5> pedestal;
  template <class V>
  [[gnu::always_inline]] V operator()(V v, int plane) const {
    return lanes::ClampLanes(v + pedestal[size_t(plane)], 0, 32767);
  }
};

// Where a stage's rows of five planes go: the rows of a plane set.
struct SetRows {
  PlaneSet& out;
  [[gnu::always_inline]] void Begin(int y, int16_t* (&o)[5]) const {
    for (int j = 0; j < 5; ++j) o[j] = out[j].row(y);
  }
  [[gnu::always_inline]] static void End(int, int16_t* const (&)[5]) {}
};

// The demosaic's rows [first, end) of a plane of `height` rows and `width` columns, a pair at a time,
// load(rows, y) giving the window's rows for the pair from y, `stop` the row family's stop of each pair;
// sink.Begin(y, o) gives the five rows that row y goes to, sink.End(y, o) takes them once written.
template <class Stop, class LoadRows, class Lift, class Sink>
void DemosaicRun(const Stop& stop, int width, int height, int first, int end, const LoadRows& load, const Lift& lift,
                 const Sink& sink) {
  PaddedRows rows(width, 2);
  ForEachRowOfRange(stop, first, end, 2, [&](int y) {
    load(rows, y);
    for (int dy = 0; dy < 2 && y + dy < height; ++dy) {
      int16_t* o[5];
      sink.Begin(y + dy, o);
      const int16_t *u = rows(dy - 1), *c = rows(dy), *d = rows(dy + 1);
      int16_t* const(&written)[5] = o;
      lanes::For32(0, width, [&](int x, auto lane) {
        DemosaicColumns<typename decltype(lane)::type>(dy == 1, u, c, d, written, x, lift);
      });
      sink.End(y + dy, o);
    }
  });
}

}  // namespace

Status RunDemosaic(const StageContext& context, ConstView mosaic, PlaneSet& out, const DemosaicOptions& options) {
  const int height = Height(mosaic);
  // The white balance's rows count as a sweep of their own: its steps come beside the demosaic's.
  const int sweeps = options.whiteBalance != nullptr ? 2 : 1;
  // The mosaic's rows as they are, or white-balanced as the window first reaches them: each row is balanced
  // once a run, however many pairs read it.
  const auto stored = [&](PaddedRows& rows, int y) { rows.Load(mosaic, y); };
  const auto balanced = [&](PaddedRows& rows, int y) {
    rows.SlideMade(y, height, [&](int r, int16_t* row) {
      WhiteBalanceRow(*options.whiteBalance, mosaic.row(size_t(r)), row, Width(mosaic), (r & 1) * 2);
    });
  };
  const ReporterSteps steps{context.reporter, sweeps};
  const int width = Width(mosaic);
  ForEachRowRange(StageRowPairs(0, height), [&](int first, int end) {
    if (options.whiteBalance != nullptr)
      Vectorised([&] { DemosaicRun(steps, width, height, first, end, balanced, Unlifted{}, SetRows{out}); });
    else if (options.pedestal != nullptr)
      Vectorised(
          [&] { DemosaicRun(steps, width, height, first, end, stored, Lifted{*options.pedestal}, SetRows{out}); });
    else
      Vectorised([&] { DemosaicRun(steps, width, height, first, end, stored, Unlifted{}, SetRows{out}); });
  });
  if (sweeps == 2)
    if (const Status status = context.Step(); !IsOk(status)) return status;
  return context.Step();
}

// ---- pyramid ----

namespace {

// (1 2 1)^2 / 16 of a padded 3-row window at column c.
inline int32_t Binomial3(const PaddedRows& r, int c) {
  const int16_t *a = r(-1), *b = r(0), *d = r(1);
  return (a[c - 1] + 2 * a[c] + a[c + 1] + 2 * (b[c - 1] + 2 * b[c] + b[c + 1]) + d[c - 1] + 2 * d[c] + d[c + 1] + 8) >>
         4;
}

}  // namespace

Status RunMakeLayers(const StageContext& context, std::array<PlaneSet, kLevels>& levels,
                     std::array<Image, kLevels - 1>& blendMaps) {
  for (int l = 1; l < kLevels; ++l) {
    const bool map = l != kLevels - 1 && !blendMaps[l - 1].empty();
    const PlaneSet& fine = levels[l - 1];
    PlaneSet& coarse = levels[l];
    const int width = static_cast<int>(coarse[0].width());
    const int fineWidth = static_cast<int>(fine[0].width());
    ForEachRowRange(StageRows(0, static_cast<int>(coarse[0].height())), [&](int first, int end) {
      PaddedRows rows(fineWidth, 1);
      ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
        for (int j = 0; j < 4; ++j) {
          rows.Load(fine[j].view(), 2 * y);
          int16_t* out = coarse[j].row(y);
          for (int x = 0; x < width; ++x) out[x] = static_cast<int16_t>(Binomial3(rows, 2 * x));
        }
        const int16_t* g1 = coarse[kG1].row(y);
        const int16_t* g2 = coarse[kG2].row(y);
        int16_t* gm = coarse[kGm].row(y);
        for (int x = 0; x < width; ++x) gm[x] = static_cast<int16_t>((g1[x] + g2[x]) >> 1);
        if (map) {
          rows.Load(blendMaps[l - 1].view(), 2 * y);
          int16_t* out = blendMaps[l].row(y);
          for (int x = 0; x < width; ++x) out[x] = static_cast<int16_t>(Binomial3(rows, 2 * x));
        }
      });
    });
    const Status status = context.Step();
    if (!IsOk(status)) return status;
  }
  return Status::kOk;
}

// ---- prefilter and direction map ----

Status RunPrefilter(const StageContext& context, const SetView& in, View meanGreen) {
  const int width = Width(in[0]), height = Height(in[0]);
  // 0 on the outermost rows and columns.
  for (const int y : {0, height - 1}) std::fill(meanGreen.row(y), meanGreen.row(y) + width, int16_t{0});
  static_cast<void>(ForEachRow(StageRows(1, height - 1), StageSteps(context), [&](int y) {
    const int16_t* g1 = in[kG1].row(y);
    const int16_t* g2 = in[kG2].row(y);
    int16_t* gm = meanGreen.row(y);
    gm[0] = gm[width - 1] = 0;
    for (int x = 1; x < width - 1; ++x) gm[x] = static_cast<int16_t>((g1[x] + g2[x] + 1) >> 1);
  }));
  return context.Step();
}

namespace {

// The planes a phase's direction test reads: its own, its horizontal partner and its vertical partner.
struct SwitchPlanes {
  const PaddedRows *own, *horizontal, *vertical;
};

// Eight columns (V = I32x8) or one of the direction map for one phase's planes: 1 where the horizontal
// activity a exceeds the vertical b by more than the threshold.
template <class V>
[[gnu::always_inline]] inline V DirectionOf(const SwitchPlanes& p, int x, int32_t threshold) {
  using lanes::LoadWide;
  using lanes::Magnitude;
  const PaddedRows &o = *p.own, &h = *p.horizontal, &v = *p.vertical;
  const V c = 2 * LoadWide<V>(o(0) + x);
  const V a = Magnitude(c - LoadWide<V>(o(0) + x - 2) - LoadWide<V>(o(0) + x + 2)) +
              Magnitude(LoadWide<V>(h(0) + x + 1) - LoadWide<V>(h(0) + x - 1));
  const V b = Magnitude(c - LoadWide<V>(o(-2) + x) - LoadWide<V>(o(2) + x)) +
              Magnitude(LoadWide<V>(v(-1) + x) - LoadWide<V>(v(1) + x));
  return lanes::Mask(b - a + threshold < 0) & 1;
}

}  // namespace

Status RunMatrixSwitch(const StageContext& context, const SetView& in, int32_t threshold, View dest) {
  const int width = Width(in[0]), height = Height(in[0]);
  // Own plane, horizontal partner and vertical partner by phase.
  static constexpr int kOwn[4] = {kR, kG1, kG2, kB}, kHorizontal[4] = {kG1, kR, kB, kG2},
                       kVertical[4] = {kG2, kB, kR, kG1};
  ForEachRowRange(StageRows(0, height), [&](int first, int end) {
    std::array<PaddedRows, 4> rows = {PaddedRows(width, 2), PaddedRows(width, 2), PaddedRows(width, 2),
                                      PaddedRows(width, 2)};
    Vectorised([&] {
      ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
        for (int j = 0; j < 4; ++j) rows[j].Slide(in[j], y);
        // The row's even columns take its first phase, the odd ones its second: both are worked for every
        // column in lanes and each column keeps its own.
        const int p = 2 * (y & 1);
        const SwitchPlanes even{&rows[kOwn[p]], &rows[kHorizontal[p]], &rows[kVertical[p]]},
            odd{&rows[kOwn[p + 1]], &rows[kHorizontal[p + 1]], &rows[kVertical[p + 1]]};
        int16_t* out = dest.row(y);
        lanes::For32(0, width, [&](int x, auto lane) {
          using V = typename decltype(lane)::type;
          lanes::StoreNarrow(out + x, lanes::Select(OddColumns<V>(x), DirectionOf<V>(odd, x, threshold),
                                                    DirectionOf<V>(even, x, threshold)));
        });
      });
    });
  });
  return context.Step();
}

// ---- smoothing ----

namespace {

// Sixteen neighbouring samples in two vectors of 32-bit lanes, the even columns and the odd ones: a
// window's sums of up to 225 samples need 32 bits. One load of 16 samples and two shifts split them.
inline Lanes16 Load16(const int16_t* p) {
  I32x8 v;
  std::memcpy(&v, p, sizeof v);
  return {(v << 16) >> 16, v >> 16};
}
inline Lanes16 Load16(const int32_t* p) {
  I32x8 lo, hi;
  std::memcpy(&lo, p, sizeof lo);
  std::memcpy(&hi, p + 8, sizeof hi);
  return {__builtin_shufflevector(lo, hi, 0, 2, 4, 6, 8, 10, 12, 14),
          __builtin_shufflevector(lo, hi, 1, 3, 5, 7, 9, 11, 13, 15)};
}

// One centre's window of the smoothing: the guides' smoothed levels and thresholds at the centre, and
// rows(dy)[dx] the five planes' samples around it.
struct SmoothingWindow {
  const PaddedRows* rows;  // R, G1, G2, B, Gm
  const int32_t *level[3], *threshold[3];
  int rx, ry;
};
// The sums of the accepted neighbours of R, G1, G2 and B, and their count.
struct WindowSums {
  int32_t *sum[4], *count;
};

// One half of sixteen columns: a neighbour within all three thresholds of the centre's levels is
// accepted (-1 in `accepted`) and joins the sums. `above` is each threshold plus 1.
inline void Accumulate(I32x8 pr, I32x8 pg1, I32x8 pg2, I32x8 pb, I32x8 pgm, const I32x8 (&level)[3],
                       const I32x8 (&above)[3], I32x8 (&sum)[4], I32x8& count) {
  const I32x8 accepted =
      (above[0] > Abs(pr - level[0])) & (above[1] > Abs(pb - level[1])) & (above[2] > Abs(pgm - level[2]));
  sum[0] += accepted & pr;
  sum[1] += accepted & pg1;
  sum[2] += accepted & pg2;
  sum[3] += accepted & pb;
  count -= accepted;
}

// Columns [x, x + 16). The window's taps run outside, the columns side by side inside, with the sums held
// in registers over the whole window.
inline void SumWindow16(const SmoothingWindow& w, int x, const WindowSums& out) {
  const Lanes16 a[3] = {Load16(w.level[0] + x), Load16(w.level[1] + x), Load16(w.level[2] + x)};
  const Lanes16 t[3] = {Load16(w.threshold[0] + x), Load16(w.threshold[1] + x), Load16(w.threshold[2] + x)};
  const I32x8 evenLevel[3] = {a[0].even, a[1].even, a[2].even}, oddLevel[3] = {a[0].odd, a[1].odd, a[2].odd};
  const I32x8 evenAbove[3] = {t[0].even + 1, t[1].even + 1, t[2].even + 1},
              oddAbove[3] = {t[0].odd + 1, t[1].odd + 1, t[2].odd + 1};
  I32x8 evenSum[4] = {}, oddSum[4] = {}, evenCount = {}, oddCount = {};
  for (int dy = -w.ry; dy <= w.ry; ++dy) {
    const int16_t *r = w.rows[kR](dy) + x, *g1 = w.rows[kG1](dy) + x, *g2 = w.rows[kG2](dy) + x,
                  *b = w.rows[kB](dy) + x, *gm = w.rows[kGm](dy) + x;
    for (int dx = -w.rx; dx <= w.rx; ++dx) {
      const Lanes16 pr = Load16(r + dx), pg1 = Load16(g1 + dx), pg2 = Load16(g2 + dx), pb = Load16(b + dx),
                    pgm = Load16(gm + dx);
      Accumulate(pr.even, pg1.even, pg2.even, pb.even, pgm.even, evenLevel, evenAbove, evenSum, evenCount);
      Accumulate(pr.odd, pg1.odd, pg2.odd, pb.odd, pgm.odd, oddLevel, oddAbove, oddSum, oddCount);
    }
  }
  for (int j = 0; j < 4; ++j) Store16(out.sum[j] + x, {evenSum[j], oddSum[j]});
  Store16(out.count + x, {evenCount, oddCount});
}

// The same for the one column x.
inline void SumWindow1(const SmoothingWindow& w, int x, const WindowSums& out) {
  const int32_t a0 = w.level[0][x], a1 = w.level[1][x], a2 = w.level[2][x];
  const int32_t t0 = w.threshold[0][x], t1 = w.threshold[1][x], t2 = w.threshold[2][x];
  int32_t s[4] = {}, n = 0;
  for (int dy = -w.ry; dy <= w.ry; ++dy)
    for (int dx = -w.rx; dx <= w.rx; ++dx) {
      const int32_t pr = w.rows[kR](dy)[x + dx], pb = w.rows[kB](dy)[x + dx], pg = w.rows[kGm](dy)[x + dx];
      if (std::abs(a0 - pr) > t0 || std::abs(a1 - pb) > t1 || std::abs(a2 - pg) > t2) continue;
      s[0] += pr;
      s[1] += w.rows[kG1](dy)[x + dx];
      s[2] += w.rows[kG2](dy)[x + dx];
      s[3] += pb;
      ++n;
    }
  for (int j = 0; j < 4; ++j) out.sum[j][x] = s[j];
  out.count[x] = n;
}

// The range tests in 16-bit lanes, sixteen columns to a vector, for guides known to lie in 0..32767: their
// levels a do too, and the thresholds t lie in 0..16383. A neighbour p is accepted when 0 <= a + t - p <= 2t.
// Taken modulo 2^16 and moved down by 2^15, a + t - p is high - p with high = a + t + 32768 (held unsigned),
// and as a signed lane it is d - 32768 for d = a + t - p >= 0 and 1..32767 for d < 0 (d is at least -32767):
// so p is accepted exactly when that lane lies below above = 2t - 32767 (-32767..-1); a d above 2t, up to
// 49150, gives a lane of at least 2t - 32767 and is refused. One subtraction and one comparison a guide,
// the neighbour being the subtraction's second operand, so that its load is the instruction's own.
struct NarrowTests {
  U16x16 high[3];
  I16x16 above[3];
};
// The guides' narrow tests of a row: `high` and `above` per column, as above.
struct NarrowRow {
  const uint16_t* high[3];
  const int16_t* above[3];
};
inline NarrowTests LoadNarrowTests(const NarrowRow& row, int x) {
  NarrowTests t;
  for (int k = 0; k < 3; ++k) {
    std::memcpy(&t.high[k], row.high[k] + x, sizeof t.high[k]);
    t.above[k] = Load16x16(row.above[k] + x);
  }
  return t;
}
// -1 in the lanes whose neighbour lies within every guide's threshold, 0 in the others.
inline I16x16 Accepted(const NarrowTests& t, I16x16 pr, I16x16 pb, I16x16 pgm) {
  auto within = [](I16x16 p, U16x16 high, I16x16 above) {
    return above > reinterpret_cast<I16x16>(high - reinterpret_cast<U16x16>(p));
  };
  return within(pr, t.high[0], t.above[0]) & within(pb, t.high[1], t.above[1]) & within(pgm, t.high[2], t.above[2]);
}

// The sums with the tests in 16-bit lanes; only the accepted samples are widened for the sums.
inline void SumWindow16Narrow(const SmoothingWindow& w, const NarrowRow& tests, int x, const WindowSums& out) {
  const NarrowTests t = LoadNarrowTests(tests, x);
  I32x8 evenSum[4] = {}, oddSum[4] = {};
  I16x16 count = {};
  for (int dy = -w.ry; dy <= w.ry; ++dy) {
    const int16_t *r = w.rows[kR](dy) + x, *g1 = w.rows[kG1](dy) + x, *g2 = w.rows[kG2](dy) + x,
                  *b = w.rows[kB](dy) + x, *gm = w.rows[kGm](dy) + x;
    for (int dx = -w.rx; dx <= w.rx; ++dx) {
      const I16x16 pr = Load16x16(r + dx), pb = Load16x16(b + dx), pgm = Load16x16(gm + dx);
      const I16x16 accepted = Accepted(t, pr, pb, pgm);
      count -= accepted;
      const Lanes16 sr = Widen(pr & accepted), sg1 = Widen(Load16x16(g1 + dx) & accepted),
                    sg2 = Widen(Load16x16(g2 + dx) & accepted), sb = Widen(pb & accepted);
      evenSum[0] += sr.even, oddSum[0] += sr.odd;
      evenSum[1] += sg1.even, oddSum[1] += sg1.odd;
      evenSum[2] += sg2.even, oddSum[2] += sg2.odd;
      evenSum[3] += sb.even, oddSum[3] += sb.odd;
    }
  }
  for (int j = 0; j < 4; ++j) Store16(out.sum[j] + x, {evenSum[j], oddSum[j]});
  Store16(out.count + x, Widen(count));
}

// The same again for chunks whose summed planes R, G1, G2 and B hold no negative sample either: the
// accepted samples of two taps add in one 16-bit lane. The tests run first over the whole window, one mask
// of sixteen lanes a tap kept in `acceptedAt` (room for every tap), so that the sums then have the
// registers to themselves.
inline void SumWindow16Paired(const SmoothingWindow& w, const NarrowRow& tests, int16_t* acceptedAt, int x,
                              const WindowSums& out) {
  const NarrowTests t = LoadNarrowTests(tests, x);
  I16x16 count = {};
  int16_t* mask = acceptedAt;
  for (int dy = -w.ry; dy <= w.ry; ++dy) {
    const int16_t *r = w.rows[kR](dy) + x, *b = w.rows[kB](dy) + x, *gm = w.rows[kGm](dy) + x;
    auto test = [&](int dx) {
      const I16x16 accepted = Accepted(t, Load16x16(r + dx), Load16x16(b + dx), Load16x16(gm + dx));
      std::memcpy(mask, &accepted, sizeof accepted);
      mask += 16;
      count -= accepted;
    };
    int dx = -w.rx;
    for (; dx < w.rx; dx += 2) {
      test(dx);
      test(dx + 1);
    }
    if (dx == w.rx) test(dx);
  }
  PairSums sums[4] = {};
  mask = acceptedAt;
  for (int dy = -w.ry; dy <= w.ry; ++dy) {
    const int16_t* row[4] = {w.rows[kR](dy) + x, w.rows[kG1](dy) + x, w.rows[kG2](dy) + x, w.rows[kB](dy) + x};
    // The accepted samples of the four planes at tap dx, as unsigned lanes (0 where refused).
    auto tap = [&](int dx, U16x16(&p)[4]) {
      const I16x16 accepted = Load16x16(mask);
      mask += 16;
      for (int j = 0; j < 4; ++j) p[j] = reinterpret_cast<U16x16>(Load16x16(row[j] + dx) & accepted);
    };
    int dx = -w.rx;
    for (; dx < w.rx; dx += 2) {
      U16x16 p[4], q[4];
      tap(dx, p);
      tap(dx + 1, q);
      for (int j = 0; j < 4; ++j) AddPairs(p[j] + q[j], sums[j]);
    }
    if (dx == w.rx) {
      U16x16 p[4];
      tap(dx, p);
      for (int j = 0; j < 4; ++j) AddPairs(p[j], sums[j]);
    }
  }
  for (int j = 0; j < 4; ++j) Store16(out.sum[j] + x, Split(sums[j]));
  Store16(out.count + x, Widen(count));
}

// Whether the planes hold no negative sample in rows [first, end).
bool NonNegative(const SetView& in, std::initializer_list<int> planes, int first, int end) {
  const int width = Width(in[0]);
  int16_t least = 0;
  for (int plane : planes)
    for (int y = first; y < end; ++y) {
      const int16_t* row = in[plane].row(y);
      for (int x = 0; x < width; ++x) least = std::min(least, row[x]);
    }
  return least >= 0;
}

// Each guide's threshold at every index of the table, its gain and shift applied.
using GuideThresholds = std::array<Table1024, 3>;

// Each smoothing guide's threshold table of a call.
GuideThresholds ThresholdsOf(const SmoothingRegisters& reg) {
  const Table1024 lut = BuildPwlTable(reg.slopes, reg.starts);
  const int gainShift = (12 - reg.gainShift) & 31;
  GuideThresholds thresholdAt;
  for (int k = 0; k < 3; ++k) {
    const int32_t gain = Clamp(reg.gain[k], 0, 4095);
    for (int i = 0; i < 1024; ++i) thresholdAt[k][i] = Clamp((lut[i] * gain) >> gainShift, 0, 16383);
  }
  return thresholdAt;
}

// Rows [first, end): the mean over the window of the neighbours whose R, B and Gm lie within the
// brightness-dependent thresholds of the centre's smoothed levels. sink.Begin(y, o) gives the five rows that
// row y's samples go to, sink.End(y, o) takes them once written; the reporter is stepped stepsPerRow times a
// row.
template <class Sink>
void SmoothRows(const StageContext& context, const SmoothingRegisters& reg, const GuideThresholds& thresholdAt,
                const SetView& in, int first, int end, int stepsPerRow, const Sink& sink) {
  const int width = Width(in[0]);
  const int rx = reg.radiusX, ry = reg.radiusY;
  const int radius = std::max({rx, ry, 1});
  static constexpr int kGuide[3] = {kR, kB, kGm};
  std::array<PaddedRows, 5> rows = {PaddedRows(width, radius), PaddedRows(width, radius), PaddedRows(width, radius),
                                    PaddedRows(width, radius), PaddedRows(width, radius)};
  std::vector<int32_t> level[3], threshold[3], sum[4], count(width), index(width);
  std::vector<uint16_t> narrowHigh[3];
  std::vector<int16_t> narrowAbove[3];
  for (auto* v : {&level[0], &level[1], &level[2], &threshold[0], &threshold[1], &threshold[2], &sum[0], &sum[1],
                  &sum[2], &sum[3]})
    v->resize(width);
  const SmoothingWindow window{rows.data(),
                               {level[0].data(), level[1].data(), level[2].data()},
                               {threshold[0].data(), threshold[1].data(), threshold[2].data()},
                               rx,
                               ry};
  const WindowSums sums{{sum[0].data(), sum[1].data(), sum[2].data(), sum[3].data()}, count.data()};
  const int indexShift = (reg.indexShift + 1) & 31;
  // A radius below 0 gives an empty window (and no taps to keep masks for).
  const int taps = std::max(2 * rx + 1, 0) * std::max(2 * ry + 1, 0);
  // Every row the chunk's windows reach, clamped, lies in [first - radius, end + radius); a count in 16-bit
  // lanes holds up to 32767 taps.
  const int reachFirst = std::max(first - radius, 0), reachEnd = std::min(end + radius, Height(in[0]));
  const bool narrow = taps <= 32767 && NonNegative(in, {kR, kB, kGm}, reachFirst, reachEnd);
  const bool paired = narrow && NonNegative(in, {kG1, kG2}, reachFirst, reachEnd);
  for (int k = 0; k < 3 && narrow; ++k) {
    narrowHigh[k].resize(size_t(width));
    narrowAbove[k].resize(size_t(width));
  }
  std::vector<int16_t> acceptedAt(paired ? 16 * size_t(taps) : 0);
  const NarrowRow narrowTests{{narrowHigh[0].data(), narrowHigh[1].data(), narrowHigh[2].data()},
                              {narrowAbove[0].data(), narrowAbove[1].data(), narrowAbove[2].data()}};
  ForEachRowOfRange(ReporterSteps{context.reporter, stepsPerRow}, first, end, 1, [&](int y) {
    for (int j = 0; j < 5; ++j) rows[j].Slide(in[j], y);
    for (int k = 0; k < 3; ++k) {
      const PaddedRows& g = rows[kGuide[k]];
      const int16_t *up = g(-1), *mid = g(0), *down = g(1);
      int32_t *a = level[k].data(), *t = threshold[k].data();
      for (int x = 0; x < width; ++x) {
        a[x] = (up[x] + down[x] + mid[x - 1] + mid[x + 1] + 4 * mid[x] + 4) >> 3;
        index[x] = Clamp((a[x] - reg.offset[k]) >> indexShift, 0, 1023);
      }
      for (int x = 0; x < width; ++x) t[x] = thresholdAt[k][size_t(index[x])];
      if (narrow) {
        uint16_t* high = narrowHigh[k].data();
        int16_t* above = narrowAbove[k].data();
        for (int x = 0; x < width; ++x) {
          high[x] = static_cast<uint16_t>(a[x] + t[x] + 32768);
          above[x] = static_cast<int16_t>(2 * t[x] - 32767);
        }
      }
    }
    int x = 0;
    if (paired)
      for (; x + 16 <= width; x += 16) SumWindow16Paired(window, narrowTests, acceptedAt.data(), x, sums);
    if (narrow)
      for (; x + 16 <= width; x += 16) SumWindow16Narrow(window, narrowTests, x, sums);
    for (; x + 16 <= width; x += 16) SumWindow16(window, x, sums);
    for (; x < width; ++x) SumWindow1(window, x, sums);
    int16_t* o[5];
    sink.Begin(y, o);
    for (int j = 0; j < 4; ++j) WindowMeans(sum[j].data(), count.data(), rows[j](0), o[j], width, taps);
    for (int x = 0; x < width; ++x) o[kGm][x] = static_cast<int16_t>((o[kG1][x] + o[kG2][x] + 1) >> 1);
    sink.End(y, o);
  });
}

}  // namespace

Status RunSmoothing(const StageContext& context, const SmoothingRegisters& reg, const SetView& in, PlaneSet& out) {
  const GuideThresholds thresholdAt = ThresholdsOf(reg);
  ForEachRowRange(StageRows(0, Height(in[0])), [&](int first, int end) {
    Vectorised([&] { SmoothRows(context, reg, thresholdAt, in, first, end, 1, SetRows{out}); });
  });
  return context.Step();
}

// ---- colour differences ----

namespace {

struct Differences {
  int32_t a1, a2, ag, c1, c2, cg;
};

// A colour minus whichever green matches it better: the closer of G1 and G2 (G2 on a tie), or Gm when
// that is no closer than Gm.
inline int32_t ChosenGreenDifference(int32_t d1, int32_t d2, int32_t dg) {
  const int32_t m1 = OnesMagnitude(d1), m2 = OnesMagnitude(d2);
  const int32_t m = m1 < m2 ? m1 : m2;
  const int32_t d = m1 < m2 ? d1 : d2;
  return m >= OnesMagnitude(dg) ? dg : d;
}
inline int32_t SignRule(int32_t d, int32_t dg) { return ((d < 0) & (dg > 0)) | ((d > 0) & (dg < 0)) ? 0 : d; }

// The register choices of the level-0 colour differences, read once per chunk.
struct UvNoise0Choices {
  bool signRule, neverFirst, alwaysFirst;
  int32_t mapValue;
  std::array<int32_t, 3> testA, testB, testC;
  int32_t rate, rateMode;
};

// Lane forms of the choices above, over eight columns (I32x8) or one (int32_t); masks are all ones or 0.
using lanes::Select;
template <class V>
[[gnu::always_inline]] inline V ChosenGreenDifferenceLanes(V d1, V d2, V dg) {
  const V m1 = lanes::OnesMagnitude(d1), m2 = lanes::OnesMagnitude(d2);
  const V closer = lanes::Mask(m1 < m2);
  const V m = Select(closer, m1, m2), d = Select(closer, d1, d2);
  return Select(lanes::Mask(m >= lanes::OnesMagnitude(dg)), dg, d);
}
template <class V>
[[gnu::always_inline]] inline V SignRuleLanes(V d, V dg) {
  const V zero = lanes::Splat<V>(0);
  return Select((lanes::Mask(d < zero) & lanes::Mask(dg > zero)) | (lanes::Mask(d > zero) & lanes::Mask(dg < zero)),
                zero, d);
}
// t is 1 or 0.
template <class V>
[[gnu::always_inline]] inline V PassesLanes(V t, const std::array<int32_t, 3>& w) {
  return lanes::Mask((((t ^ w[0]) & ~w[1]) | w[2]) == 1);
}

template <class V>
[[gnu::always_inline]] inline void UvNoise0Columns(const UvNoise0Choices& k, const int16_t* R, const int16_t* G1,
                                                   const int16_t* G2, const int16_t* B, const int16_t* G,
                                                   const int16_t* dm, int16_t* U, int16_t* V16, int x) {
  const V A = lanes::LoadWide<V>(R + x), C = lanes::LoadWide<V>(B + x), b1 = lanes::LoadWide<V>(G1 + x),
          b2 = lanes::LoadWide<V>(G2 + x), g = lanes::LoadWide<V>(G + x);
  const V dA1 = A - b1, dA2 = A - b2, dAG = A - g, dC1 = C - b1, dC2 = C - b2, dCG = C - g;
  V ua = ChosenGreenDifferenceLanes(dA1, dA2, dAG), vc = ChosenGreenDifferenceLanes(dC1, dC2, dCG);
  if (k.signRule) {
    ua = SignRuleLanes(ua, dAG);
    vc = SignRuleLanes(vc, dCG);
  }
  const V first1 = k.neverFirst    ? lanes::Splat<V>(0)
                   : k.alwaysFirst ? lanes::Splat<V>(-1)
                                   : lanes::Mask(lanes::LoadWide<V>(dm + x) == lanes::Splat<V>(k.mapValue));
  const V p = Select(first1, dA1, dA2), q = Select(first1, dC2, dC1), p2 = Select(first1, dA2, dA1),
          q2 = Select(first1, dC1, dC2);
  const V base = lanes::OnesMagnitude(dAG) + lanes::OnesMagnitude(dCG);
  const V one = lanes::Splat<V>(1);
  const V a = PassesLanes(lanes::Mask(lanes::OnesMagnitude(p) + lanes::OnesMagnitude(q) < base) & one, k.testA);
  const V b = PassesLanes(((p2 ^ dAG) >> 14) & ((q2 ^ dCG) >> 14) & one, k.testB);
  const V c = PassesLanes(lanes::Mask(lanes::OnesMagnitude(p2) + lanes::OnesMagnitude(q2) < base) & one, k.testC);
  // The first test that passes chooses; none leaves the chosen green's differences.
  V u = Select(a, p, Select(b, dAG, Select(c, p2, ua)));
  V v = Select(a, q, Select(b, dCG, Select(c, q2, vc)));
  const V r = lanes::Splat<V>(k.rate);
  if (k.rateMode == 0 || k.rateMode == 2) {
    const V scaled = k.rateMode == 2 ? lanes::Splat<V>(-1)
                                     : lanes::Mask((((dC2 ^ dC1) & (dA2 ^ dA1)) >> 14 & one) != lanes::Splat<V>(0));
    u = Select(scaled, (u * r) >> 5, u);
    v = Select(scaled, (v * r) >> 5, v);
  } else if (k.rateMode == 3) {
    u = dAG + (((u - dAG) * r) >> 5);
    v = dCG + (((v - dCG) * r) >> 5);
  }
  lanes::StoreNarrow(U + x, u);
  lanes::StoreNarrow(V16 + x, v);
}

UvNoise0Choices ChoicesOf(const UvNoiseRegisters& reg) {
  return {reg.signRule == 1,
          reg.orientation2Always == 1,
          reg.orientation1Always == 1,
          reg.orientationMapValue,
          reg.testA,
          reg.testB,
          reg.testC,
          reg.rate,
          reg.rateMode};
}

// One row of the level-0 differences from the rows of a set (R, G1, G2, B, Gm) and of the direction map.
[[gnu::always_inline]] inline void UvNoise0Row(const UvNoise0Choices& choices, const int16_t* const (&set)[5],
                                               const int16_t* dm, int16_t* U, int16_t* V, int width) {
  const int16_t *R = set[kR], *G1 = set[kG1], *G2 = set[kG2], *B = set[kB], *G = set[kGm];
  int x = 0;
  for (; x + 8 <= width; x += 8) UvNoise0Columns<lanes::I32x8>(choices, R, G1, G2, B, G, dm, U, V, x);
  for (; x < width; ++x) UvNoise0Columns<int32_t>(choices, R, G1, G2, B, G, dm, U, V, x);
}

// One row of the luminance beside the level-0 differences, from the same rows of the set.
[[gnu::always_inline]] inline void UvNoise0LumaRow(const int16_t* const (&set)[5], int16_t* Y, int width) {
  const int16_t *R = set[kR], *B = set[kB], *G = set[kGm];
  for (int x = 0; x < width; ++x) Y[x] = static_cast<int16_t>((77 * R[x] + 29 * B[x] + 150 * G[x]) >> 8);
}

void UvNoise0Rows(const StageContext& context, const UvNoiseRegisters& reg, const SetView& in, ConstView map,
                  const UvNoiseOutputs& out, int first, int end) {
  const int width = Width(in[0]);
  const bool luma = !out.luma.empty();
  const UvNoise0Choices choices = ChoicesOf(reg);
  ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
    const int16_t* const set[5] = {in[kR].row(y), in[kG1].row(y), in[kG2].row(y), in[kB].row(y), in[kGm].row(y)};
    UvNoise0Row(choices, set, map.row(y), out.u.row(y), out.v.row(y), width);
    if (luma) UvNoise0LumaRow(set, out.luma.row(y), width);
  });
}

}  // namespace

Status RunUvNoiseLevel0(const StageContext& context, const UvNoiseRegisters& reg, const SetView& in,
                        ConstView directionMap, const UvNoiseOutputs& out) {
  ForEachRowRange(StageRows(0, Height(in[0])), [&](int first, int end) {
    Vectorised([&] { UvNoise0Rows(context, reg, in, directionMap, out, first, end); });
  });
  return context.Step();
}

namespace {

// One row of a coarser level's differences from the rows of a set (R, G1, G2, B, Gm).
void UvNoiseLevelRow(const UvNoiseLevelRegisters& reg, const int16_t* const (&set)[5], int16_t* U, int16_t* V,
                     int width) {
  const int levelShift = reg.levelShift > 3 ? 4 : reg.levelShift;
  const int mismatchShift = reg.mismatchShift > 2 ? 4 : 2 * reg.mismatchShift;
  const int16_t *R = set[kR], *G1 = set[kG1], *G2 = set[kG2], *B = set[kB], *G = set[kGm];
  for (int x = 0; x < width; ++x) {
    const int32_t A = R[x], C = B[x], b1 = G1[x], b2 = G2[x], g = G[x];
    const int32_t dAG = A - g, dCG = C - g;
    int32_t ua = ChosenGreenDifference(A - b1, A - b2, dAG), vc = ChosenGreenDifference(C - b1, C - b2, dCG);
    if (reg.signRule == 1) {
      ua = SignRule(ua, dAG);
      vc = SignRule(vc, dCG);
    }
    // Weight of the chosen green: the mismatch of the two greens relative to their level.
    const int32_t lv = ShiftRight(std::max(b1, b2), levelShift);
    const int s = SizeClass(lv);
    const int32_t m = (Clamp(lv, 0, 1023) << 5) >> s;
    const int32_t f = Clamp(256 - m, 0, 127) + 128;
    const int32_t mm = OnesMagnitude(b1 - b2) >> mismatchShift;
    const int32_t q = Clamp((f * mm) >> s, 0, 255);
    int32_t k = Clamp(ShiftRight((q - reg.weightOffset) * reg.weightGain * 4, 3 - reg.gainShift), 0, 511);
    if (reg.useFixedWeight == 1) k = reg.fixedWeight;
    if (k < 256 && reg.keepChosen != 1) {
      ua = dAG + (((ua - dAG) * k) >> 8);
      vc = dCG + (((vc - dCG) * k) >> 8);
    }
    U[x] = static_cast<int16_t>(ua);
    V[x] = static_cast<int16_t>(vc);
  }
}

}  // namespace

namespace {

// Where the through input's demosaicked rows go: five scratch rows of the run, from which each row's level-0
// differences and luminance are made at once; the reporter steps the differences' row there.
struct ThroughRows {
  const UvNoise0Choices& choices;
  int16_t* const (&scratch)[5];
  ConstView directionMap;
  const UvNoiseOutputs& out;
  CXel4PartProgress* reporter;
  int width;
  [[gnu::always_inline]] void Begin(int, int16_t* (&o)[5]) const {
    for (int j = 0; j < 5; ++j) o[j] = scratch[j];
  }
  [[gnu::always_inline]] void End(int y, int16_t* const (&o)[5]) const {
    UvNoise0Row(choices, o, directionMap.row(y), out.u.row(y), out.v.row(y), width);
    UvNoise0LumaRow(o, out.luma.row(y), width);
    static_cast<void>(ProgressStepThunk(reporter, 1.0));
  }
};

}  // namespace

Status RunThroughDifferences(const StageContext& context, const UvNoiseRegisters& reg, ConstView mosaic,
                             const std::array<int32_t, 5>& pedestal, ConstView directionMap,
                             const UvNoiseOutputs& out) {
  const int width = Width(mosaic), height = Height(mosaic);
  const UvNoise0Choices choices = ChoicesOf(reg);
  // The demosaic's step after each pair, as its own pass took; a refusal by either stage's steps ends the run
  // at the pair's end.
  CXel4PartProgress* const reporter = context.reporter;
  const AfterEachRow stop{[reporter] { return reporter == nullptr || IsOk(ProgressStepThunk(reporter, 1.0)); }};
  ForEachRowRange(StageRowPairs(0, height), [&](int first, int end) {
    Buffer<int16_t> rows = AllocateBuffer<int16_t>(5 * size_t(width));
    int16_t* const scratch[5] = {rows.get(), rows.get() + width, rows.get() + 2 * size_t(width),
                                 rows.get() + 3 * size_t(width), rows.get() + 4 * size_t(width)};
    const ThroughRows sink{choices, scratch, directionMap, out, reporter, width};
    const auto stored = [&](PaddedRows& padded, int y) { padded.Load(mosaic, y); };
    Vectorised([&] { DemosaicRun(stop, width, height, first, end, stored, Lifted{pedestal}, sink); });
  });
  if (const Status status = context.Step(); !IsOk(status)) return status;
  return context.Step();
}

Status RunUvNoiseLevel(const StageContext& context, const UvNoiseLevelRegisters& reg, const SetView& in, View u,
                       View v) {
  const int width = Width(in[0]);
  static_cast<void>(ForEachRow(StageRows(0, Height(in[0])), StageSteps(context), [&](int y) {
    const int16_t* const set[5] = {in[kR].row(y), in[kG1].row(y), in[kG2].row(y), in[kB].row(y), in[kGm].row(y)};
    UvNoiseLevelRow(reg, set, u.row(y), v.row(y), width);
  }));
  return context.Step();
}

// ---- discharge ----

namespace {

// The ramp from its start on: min((slope x (v - start)) >> max(exponentBase - exponent, 0), cap).
inline int32_t Rise(int32_t v, const DischargeRamp& ramp, int32_t exponentBase, int32_t cap) {
  return std::min(ShiftRight(ramp.slope * (v - ramp.start), std::max(exponentBase - ramp.exponent, 0)), cap);
}

// One row of the discharge: the differences ca and cb pulled toward grey by the smoothed red, mean green and
// blue of the row.
void DischargeRow(const DischargeRegisters& reg, const int16_t* red, const int16_t* green, const int16_t* blue,
                  const int16_t* ca, const int16_t* cb, int16_t* oa, int16_t* ob, int width) {
  for (int x = 0; x < width; ++x) {
    const int32_t r = std::max(red[x] - reg.redOffset, 0), g = std::max(green[x] - reg.greenOffset, 0),
                  b = std::max(blue[x] - reg.blueOffset, 0);
    const int32_t Y = (77 * r + 150 * g + 29 * b) >> 8;
    const int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    int32_t hue = 0;  // whole degrees
    if (d != 0) {
      int32_t q, base;
      if (mx == r)
        q = ((g - b) * 8192) / d, base = 0;
      else if (mx == g)
        q = ((b - r) * 8192) / d, base = 120;
      else
        q = ((r - g) * 8192) / d, base = 240;
      hue = ((q * 60) >> 13) + base;
      if (hue < 0) hue += 360;
    }
    const int32_t sat = mx == 0 ? 0 : (d * 1024) / std::max(reg.saturationDivisorMin, mx);
    const int32_t gY1 = Y < reg.lumaRise.start
                            ? reg.lumaBase
                            : std::min(Rise(Y, reg.lumaRise, 9, 2047) + reg.lumaBase, reg.lumaRiseMax);
    const int32_t gY2 = Y < reg.lumaFall.start
                            ? reg.lumaFallBelow
                            : std::max(std::max(reg.lumaFallBelow - Rise(Y, reg.lumaFall, 9, 2047), 0), reg.lumaBase);
    const int32_t gY = std::max(gY1, gY2);
    int32_t h = hue + reg.hueRotation;
    if (h >= 360) h -= 360;
    const int32_t gH1 =
        h < reg.hueRise.start ? reg.hueRiseBelow : std::min(Rise(h, reg.hueRise, 4, 2047) + reg.hueRiseBelow, 2047);
    const int32_t gH2 = h < reg.hueFall.start ? 2047 : std::max(2047 - Rise(h, reg.hueFall, 4, 2047), reg.hueFallMin);
    const int32_t gH = std::min({gH1, gH2, reg.hueGainMax});
    const int32_t gS = sat < reg.saturation.start
                           ? reg.saturationBelow
                           : std::min(Rise(sat, reg.saturation, 6, 1024) + reg.saturationBelow, reg.saturationMax);
    int32_t k = (((gS * gY) / 1024) * gH) / 1024;
    k = k > reg.keepMax ? reg.keepMax : std::max(k, reg.keepMin);
    const int32_t lim =
        Y < reg.limit.start ? reg.limitBelow : std::min(Rise(Y, reg.limit, 9, 1024) + reg.limitBelow, reg.limitMax);
    auto discharge = [&](int32_t c) {
      int32_t t = ((1024 - k) * c) >> 10;
      if (OnesMagnitude(t) > lim) t = c >= 0 ? lim : -lim - 1;
      return static_cast<int16_t>(c - t);
    };
    oa[x] = discharge(ca[x]);
    ob[x] = discharge(cb[x]);
  }
}

}  // namespace

Status RunDischarge(const StageContext& context, const DischargeRegisters& reg, const SetView& smoothed,
                    const ChromaPair& in, ChromaPair& out) {
  if (reg.enable == 0) {
    CopyImages(std::array{ConstView(in.u.view()), ConstView(in.v.view())}, std::array{out.u.view(), out.v.view()});
    return Status::kOk;
  }
  const int width = Width(smoothed[kR]);
  static_cast<void>(ForEachRow(StageRows(0, Height(smoothed[kR])), StageSteps(context), [&](int y) {
    DischargeRow(reg, smoothed[kR].row(y), smoothed[kGm].row(y), smoothed[kB].row(y), in.u.row(y), in.v.row(y),
                 out.u.row(y), out.v.row(y), width);
  }));
  return context.Step();
}

// ---- the three in one pass ----

namespace {

// Where the fused pass's smoothed rows go: a run's five scratch rows, from which each row's differences and
// discharge are made at once.
struct DischargedRows {
  const LevelDifferences& reg;
  const UvNoise0Choices& choices;
  int16_t* const (&scratch)[5];
  int16_t* const (&differences)[2];
  ChromaPair& out;
  int width;
  [[gnu::always_inline]] void Begin(int, int16_t* (&o)[5]) const {
    for (int j = 0; j < 5; ++j) o[j] = scratch[j];
  }
  [[gnu::always_inline]] void End(int y, int16_t* const (&o)[5]) const {
    const bool discharge = reg.discharge->enable != 0;
    // Without the discharge the differences are the pair itself.
    int16_t* u = discharge ? differences[0] : out.u.row(y);
    int16_t* v = discharge ? differences[1] : out.v.row(y);
    if (reg.uv0 != nullptr)
      UvNoise0Row(choices, o, reg.directionMap.row(y), u, v, width);
    else
      UvNoiseLevelRow(*reg.uv, o, u, v, width);
    if (discharge) DischargeRow(*reg.discharge, o[kR], o[kGm], o[kB], u, v, out.u.row(y), out.v.row(y), width);
  }
};

}  // namespace

Status RunSmoothedDischarge(const StageContext& context, const LevelDifferences& reg, const SetView& in,
                            ChromaPair& out) {
  const GuideThresholds thresholdAt = ThresholdsOf(*reg.smoothing);
  const UvNoise0Choices choices = reg.uv0 != nullptr ? ChoicesOf(*reg.uv0) : UvNoise0Choices{};
  const int width = Width(in[0]);
  const bool discharge = reg.discharge->enable != 0;
  // The steps of the three stages: one a row for each, and each stage's last.
  const int steps = discharge ? 3 : 2;
  ForEachRowRange(StageRows(0, Height(in[0])), [&](int first, int end) {
    Buffer<int16_t> rows = AllocateBuffer<int16_t>(7 * size_t(width));
    int16_t* const scratch[5] = {rows.get(), rows.get() + width, rows.get() + 2 * size_t(width),
                                 rows.get() + 3 * size_t(width), rows.get() + 4 * size_t(width)};
    int16_t* const differences[2] = {rows.get() + 5 * size_t(width), rows.get() + 6 * size_t(width)};
    const DischargedRows sink{reg, choices, scratch, differences, out, width};
    Vectorised([&] { SmoothRows(context, *reg.smoothing, thresholdAt, in, first, end, steps, sink); });
  });
  for (int k = 0; k < steps; ++k)
    if (const Status status = context.Step(); !IsOk(status)) return status;
  return Status::kOk;
}

}  // namespace xel::vqd
