// The roughness maps: measuring, consensus, hole fill and mean.
#include "rawdev/roughness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>

#include "core/cpu.h"
#include "core/lanes.h"
#include "core/memory.h"
#include "core/plane_bands.h"
#include "core/row_bands.h"
#include "core/rows.h"

namespace xel::rawdev {
namespace {

// The spread of a candidate at three pixels in a line: the population variances of R - G, G and G - B,
// summed (blue's first for the vertical map), square-rooted and truncated. The plain form works in double
// precision; the vector form in single precision, its differences saturated to 16 bits and its thirds
// multiplied by the nearest float.
template <class Real>
struct Spread {
  static Real Difference(int32_t v) {
    if constexpr (sizeof(Real) == sizeof(float)) return static_cast<Real>(std::clamp(v, -32768, 32767));
    return static_cast<Real>(v);
  }
  static Real Variance(Real s0, Real s1, Real s2) {
    if constexpr (sizeof(Real) == sizeof(float)) {
      constexpr float kThird = 1.0f / 3.0f;
      const float m = (s0 + s1 + s2) * kThird;
      return ((s0 - m) * (s0 - m) + (s1 - m) * (s1 - m) + (s2 - m) * (s2 - m)) * kThird;
    } else {
      const double m = (s0 + s1 + s2) / 3;
      return ((s0 - m) * (s0 - m) + (s1 - m) * (s1 - m) + (s2 - m) * (s2 - m)) / 3;
    }
  }
};

// 32 bytes of floats or doubles, with their samples as 32- and 16-bit words.
template <class Real>
struct LanesOf;
template <>
struct LanesOf<float> {
  using Reals = lanes::F32x8;
  using Ints = lanes::I32x8;
  using Shorts = lanes::I16x8;
};
template <>
struct LanesOf<double> {
  using Reals = lanes::F64x4;
  using Ints = lanes::I32x4;
  using Shorts = lanes::I16x4;
};

// The loads go through the helpers of core/lanes.h, which the compiler widens and converts at full width
// (one widening load of eight samples; a vector conversion of eight it splits into halves).
template <class Real>
[[gnu::always_inline]] inline typename LanesOf<Real>::Ints LoadLanes(const int16_t* p) {
  if constexpr (sizeof(Real) == sizeof(double))
    return lanes::Load4(p);
  else
    return lanes::LoadWide(p);
}
template <class Real>
[[gnu::always_inline]] inline typename LanesOf<Real>::Reals RealLanes(typename LanesOf<Real>::Ints v) {
  if constexpr (sizeof(Real) == sizeof(double)) return lanes::ToDouble(v);
  return __builtin_convertvector(v, typename LanesOf<Real>::Reals);
}
template <class Real>
[[gnu::always_inline]] inline typename LanesOf<Real>::Reals DifferenceLanes(typename LanesOf<Real>::Ints v) {
  if constexpr (sizeof(Real) == sizeof(float)) v = lanes::ClampLanes(v, -32768, 32767);
  return RealLanes<Real>(v);
}
template <class Real>
[[gnu::always_inline]] inline typename LanesOf<Real>::Reals VarianceLanes(typename LanesOf<Real>::Reals s0,
                                                                          typename LanesOf<Real>::Reals s1,
                                                                          typename LanesOf<Real>::Reals s2) {
  if constexpr (sizeof(Real) == sizeof(float)) {
    constexpr float kThird = 1.0f / 3.0f;
    const auto m = (s0 + s1 + s2) * kThird;
    return ((s0 - m) * (s0 - m) + (s1 - m) * (s1 - m) + (s2 - m) * (s2 - m)) * kThird;
  } else {
    const auto m = (s0 + s1 + s2) / 3;
    return ((s0 - m) * (s0 - m) + (s1 - m) * (s1 - m) + (s2 - m) * (s2 - m)) / 3;
  }
}

// The truncated roots of one group's spreads, from the three differences and greens at the pixels before,
// at and after it along the map's direction, stored as 16-bit words. The spread is never negative and its
// root below 2^31, so the truncated root limited to 32767 is the root converted to an integer, then limited.
template <class Real>
[[gnu::always_inline]] inline void StoreSpreadRoots(const typename LanesOf<Real>::Reals (&redGreen)[3],
                                                    const typename LanesOf<Real>::Reals (&green)[3],
                                                    const typename LanesOf<Real>::Reals (&greenBlue)[3], bool blueFirst,
                                                    int16_t* out) {
  using Reals = typename LanesOf<Real>::Reals;
  using Ints = typename LanesOf<Real>::Ints;
  using Shorts = typename LanesOf<Real>::Shorts;
  constexpr size_t kWide = sizeof(Reals) / sizeof(Real);
  const Reals vr = VarianceLanes<Real>(redGreen[0], redGreen[1], redGreen[2]);
  const Reals vg = VarianceLanes<Real>(green[0], green[1], green[2]);
  const Reals vb = VarianceLanes<Real>(greenBlue[0], greenBlue[1], greenBlue[2]);
  const Reals sum = blueFirst ? vb + (vr + vg) : (vr + vg) + vb;
  Reals root;
  for (size_t i = 0; i < kWide; ++i) root[i] = std::sqrt(sum[i]);
  Ints value = __builtin_convertvector(root, Ints);
  value = value > 32767 ? 32767 : value;
  const Shorts narrow = __builtin_convertvector(value, Shorts);
  std::memcpy(out, &narrow, sizeof narrow);
}

// One map over columns [x0, x1) of row y, along (dx, dy), in double precision: four doubles at a time,
// the rest one by one; the operations and their order are those of one pixel at a time.
void MeasureSpan(const CandidateSet& c, size_t y, ptrdiff_t dx, ptrdiff_t dy, bool blueFirst, size_t x0, size_t x1,
                 int16_t* __restrict out) {
  const auto rows = [&](PlaneView<const int16_t> plane, ptrdiff_t k) {
    return plane.row(static_cast<size_t>(static_cast<ptrdiff_t>(y) + k * dy)) + k * dx;
  };
  const int16_t *r0 = rows(c.r, -1), *r1 = rows(c.r, 0), *r2 = rows(c.r, 1);
  const int16_t *g0 = rows(c.g, -1), *g1 = rows(c.g, 0), *g2 = rows(c.g, 1);
  const int16_t *b0 = rows(c.b, -1), *b1 = rows(c.b, 0), *b2 = rows(c.b, 1);
  using Reals = LanesOf<double>::Reals;
  using Ints = LanesOf<double>::Ints;
  constexpr size_t kWide = sizeof(Reals) / sizeof(double);
  size_t x = x0;
  for (; x + kWide <= x1; x += kWide) {
    const Ints R0 = LoadLanes<double>(r0 + x), R1 = LoadLanes<double>(r1 + x), R2 = LoadLanes<double>(r2 + x);
    const Ints G0 = LoadLanes<double>(g0 + x), G1 = LoadLanes<double>(g1 + x), G2 = LoadLanes<double>(g2 + x);
    const Ints B0 = LoadLanes<double>(b0 + x), B1 = LoadLanes<double>(b1 + x), B2 = LoadLanes<double>(b2 + x);
    const Reals redGreen[3] = {DifferenceLanes<double>(R0 - G0), DifferenceLanes<double>(R1 - G1),
                               DifferenceLanes<double>(R2 - G2)};
    const Reals green[3] = {RealLanes<double>(G0), RealLanes<double>(G1), RealLanes<double>(G2)};
    const Reals greenBlue[3] = {DifferenceLanes<double>(G0 - B0), DifferenceLanes<double>(G1 - B1),
                                DifferenceLanes<double>(G2 - B2)};
    StoreSpreadRoots<double>(redGreen, green, greenBlue, blueFirst, out + x);
  }
  using S = Spread<double>;
  for (; x < x1; ++x) {
    const double vr =
        S::Variance(S::Difference(r0[x] - g0[x]), S::Difference(r1[x] - g1[x]), S::Difference(r2[x] - g2[x]));
    const double vg = S::Variance(static_cast<double>(g0[x]), static_cast<double>(g1[x]), static_cast<double>(g2[x]));
    const double vb =
        S::Variance(S::Difference(g0[x] - b0[x]), S::Difference(g1[x] - b1[x]), S::Difference(g2[x] - b2[x]));
    const double sum = blueFirst ? vb + (vr + vg) : (vr + vg) + vb;
    out[x] = static_cast<int16_t>(std::min(std::trunc(std::sqrt(sum)), 32767.0));
  }
}

// One candidate row as the single-precision groups read it, in floats: R - G and G - B saturated to 16
// bits, and G.
struct WideRow {
  float *redGreen, *green, *greenBlue;
};

// The widened rows of the candidates: the column and isotropic sets' for three image rows, each in the
// slot of its row modulo 3, and the row set's for one row. Each row is widened once as the measure moves
// down a band, and serves the vertical map of three rows and the two diagonal maps of three.
class WideRows {
 public:
  WideRows(const RoughnessInputs& in, size_t width)
      : in_(in), width_(width), floats_(AllocateBuffer<float>(kRowSets * 3 * width)) {}

  // Widens what the maps of row y read and the rows widened before do not hold.
  [[gnu::always_inline]] void MoveTo(size_t y) {
    for (size_t row = y - 1; row <= y + 1; ++row) {
      const size_t slot = row % 3;
      if (held_[slot] == row) continue;
      Widen(in_.vertical, row, At(slot));
      Widen(in_.isotropic, row, At(3 + slot));
      held_[slot] = row;
    }
    Widen(in_.horizontal, y, At(6));
  }
  // The rows before, at and after row y of a map along (dx, dy), set up for MeasureWideGroups.
  [[gnu::always_inline]] void Rows(size_t y, ptrdiff_t dy, bool isotropic, WideRow (&rows)[3]) const {
    for (ptrdiff_t k = -1; k <= 1; ++k) {
      const size_t row = static_cast<size_t>(static_cast<ptrdiff_t>(y) + k * dy);
      rows[k + 1] = dy == 0 ? At(6) : At((isotropic ? 3 : 0) + row % 3);
    }
  }

 private:
  static constexpr size_t kRowSets = 7;  // three slots of two sets, and the row set's one

  WideRow At(size_t set) const {
    float* start = floats_.get() + set * 3 * width_;
    return {start, start + width_, start + 2 * width_};
  }
  [[gnu::always_inline]] void Widen(const CandidateSet& c, size_t y, const WideRow& to) const {
    const int16_t *r = c.r.row(y), *g = c.g.row(y), *b = c.b.row(y);
    size_t x = 0;
    for (; x + 8 <= width_; x += 8) {
      const lanes::I32x8 R = lanes::LoadWide(r + x), G = lanes::LoadWide(g + x), B = lanes::LoadWide(b + x);
      lanes::Store(to.redGreen + x, DifferenceLanes<float>(R - G));
      lanes::Store(to.green + x, RealLanes<float>(G));
      lanes::Store(to.greenBlue + x, DifferenceLanes<float>(G - B));
    }
    using S = Spread<float>;
    for (; x < width_; ++x) {
      to.redGreen[x] = S::Difference(r[x] - g[x]);
      to.green[x] = static_cast<float>(g[x]);
      to.greenBlue[x] = S::Difference(g[x] - b[x]);
    }
  }

  const RoughnessInputs& in_;
  size_t width_;
  Buffer<float> floats_;
  size_t held_[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
};

// One map's whole groups of eight over columns [x0, x1) of a row, in single precision, from the widened
// rows before, at and after it; row k (-1, 0, 1) is read dx * k columns along.
[[gnu::always_inline]] inline void MeasureWideGroups(const WideRow (&rows)[3], ptrdiff_t dx, bool blueFirst, size_t x0,
                                                     size_t x1, int16_t* __restrict out) {
  using lanes::F32x8;
  for (size_t x = x0; x + 8 <= x1; x += 8) {
    const auto at = [&](const float* row, ptrdiff_t k) {
      return lanes::Load<F32x8>(row + (static_cast<ptrdiff_t>(x) + k * dx));
    };
    const F32x8 redGreen[3] = {at(rows[0].redGreen, -1), at(rows[1].redGreen, 0), at(rows[2].redGreen, 1)};
    const F32x8 green[3] = {at(rows[0].green, -1), at(rows[1].green, 0), at(rows[2].green, 1)};
    const F32x8 greenBlue[3] = {at(rows[0].greenBlue, -1), at(rows[1].greenBlue, 0), at(rows[2].greenBlue, 1)};
    StoreSpreadRoots<float>(redGreen, green, greenBlue, blueFirst, out + x);
  }
}

// The columns the single-precision groups take in whole groups of eight from column 1, within 1 .. W - 3.
size_t GroupEnd(size_t width, bool vectorRoundings) {
  return vectorRoundings && width >= 11 ? 8 * ((width - 3) / 8) : 0;
}

// The four maps of rows [first, end), moving down; false when the cancel word, read before each row, was set.
bool MeasureRows(const RoughnessInputs& in, const RoughnessMaps& maps, bool vectorRoundings, size_t first, size_t end,
                 CancelWord cancel) {
  if (first >= end) return true;
  const size_t width = maps.vertical.width(), groupEnd = GroupEnd(width, vectorRoundings);
  std::optional<WideRows> wide;
  if (groupEnd > 0) wide.emplace(in, width);
  struct Map {
    const CandidateSet& candidate;
    ptrdiff_t dx, dy;
    bool blueFirst, isotropic;
    PlaneView<int16_t> out;
  };
  const Map list[] = {{in.vertical, 0, 1, true, false, maps.vertical},
                      {in.horizontal, 1, 0, false, false, maps.horizontal},
                      {in.isotropic, 1, 1, false, true, maps.mainDiagonal},
                      {in.isotropic, -1, 1, false, true, maps.antiDiagonal}};
  bool stopped = false;
  Vectorised([&] {
    for (size_t y = first; y < end && !stopped; ++y) {
      if (cancel.IsSet()) {
        stopped = true;
        break;
      }
      if (wide) wide->MoveTo(y);
      for (const Map& m : list) {
        if (wide) {
          WideRow rows[3];
          wide->Rows(y, m.dy, m.isotropic, rows);
          MeasureWideGroups(rows, m.dx, m.blueFirst, 1, groupEnd + 1, m.out.row(y));
        }
        MeasureSpan(m.candidate, y, m.dx, m.dy, m.blueFirst, groupEnd + 1, width - 1, m.out.row(y));
      }
    }
  });
  return !stopped;
}

// The row-versus-column sign of sixteen pixels (or one): vertical less horizontal, taken to 16 bits.
template <class V>
[[gnu::always_inline]] inline V SignDifference(const int16_t* vertical, const int16_t* horizontal, int x) {
  if constexpr (std::is_arithmetic_v<V>)
    return static_cast<int16_t>(vertical[x] - horizontal[x]);
  else
    return lanes::WrapSub16(lanes::Load<V>(vertical + x), lanes::Load<V>(horizontal + x));
}
// A comparison of lanes (or of one sample) as all ones or 0 in 16 bits.
template <class V, class Condition>
[[gnu::always_inline]] inline V Flag(Condition condition) {
  return static_cast<V>(lanes::Mask(condition));
}

// Where the row-versus-column sign of a pixel is contradicted by at least `threshold` neighbours, a hole
// (0) in the plane of the direction it chose. A window's counts of negative and of positive signs are the
// sums of its rows' counts along the row, which are made once a row, into a ring of the window's rows,
// rather than once for every window that holds the row. Sixteen pixels at a time in 16-bit lanes: a
// sign is all ones or 0, and a count, the negated sum of at most 25 of them, lies in -25 .. 0.
class ConsensusCounts {
 public:
  // Scratch words for the maps' rows and a window `radius` rows and columns either way.
  static size_t ScratchWords(size_t width, int radius) { return (2 * Window(radius) + 2) * width; }

  ConsensusCounts(const RoughnessMaps& maps, int radius, int16_t* scratch)
      : maps_(maps),
        width_(static_cast<int>(maps.vertical.width())),
        k_(radius),
        window_(Window(radius)),
        scratch_(scratch) {}

  // Rows [first, end), whose windows' rows lie within the maps.
  [[gnu::always_inline]] void Mark(PlaneView<int16_t> a, PlaneView<int16_t> b, int16_t threshold, size_t first,
                                   size_t end) {
    const size_t k = static_cast<size_t>(k_);
    if (first >= end || width_ <= 2 * k_) return;
    for (size_t qy = first - k; qy < first + k; ++qy) CountRow(qy);
    for (size_t y = first; y < end; ++y) {
      CountRow(y + k);
      const int16_t *vertical = maps_.vertical.row(y), *horizontal = maps_.horizontal.row(y);
      int16_t *outA = a.row(y), *outB = b.row(y);
      lanes::For16(k_, width_ - k_, [&]<class V>(int x, lanes::Lane<V>) {
        V negatives{}, positives{};
        for (size_t slot = 0; slot < window_; ++slot) {
          negatives = static_cast<V>(negatives + lanes::Load<V>(Negatives(slot) + x));
          positives = static_cast<V>(positives + lanes::Load<V>(Positives(slot) + x));
        }
        const V zero{}, limit = lanes::Splat<V>(threshold);
        const V c = SignDifference<V>(vertical, horizontal, x);
        const V countA = lanes::Select(Flag<V>(c > zero), static_cast<V>(zero - negatives), zero);
        const V countB = lanes::Select(Flag<V>(c < zero), static_cast<V>(zero - positives), zero);
        const V holeA = Flag<V>(countA >= limit);
        const V holeB = static_cast<V>(~holeA & Flag<V>(countB >= limit));
        lanes::Store(outA + x, static_cast<V>(lanes::Select(holeA, zero, lanes::Load<V>(vertical + x))));
        lanes::Store(outB + x, static_cast<V>(lanes::Select(holeB, zero, lanes::Load<V>(horizontal + x))));
      });
    }
  }

 private:
  static size_t Window(int radius) { return 2 * static_cast<size_t>(radius) + 1; }
  int16_t* Row(size_t i) const { return scratch_ + i * static_cast<size_t>(width_); }
  int16_t* Negatives(size_t slot) const { return Row(2 * slot); }
  int16_t* Positives(size_t slot) const { return Row(2 * slot + 1); }

  // Row qy's signs summed over the window's columns around each column, into the slot of its row modulo
  // the window.
  [[gnu::always_inline]] void CountRow(size_t qy) {
    const int16_t *vertical = maps_.vertical.row(qy), *horizontal = maps_.horizontal.row(qy);
    int16_t *negative = Row(2 * window_), *positive = Row(2 * window_ + 1);
    lanes::For16(0, width_, [&]<class V>(int x, lanes::Lane<V>) {
      const V d = SignDifference<V>(vertical, horizontal, x);
      lanes::Store(negative + x, Flag<V>(d < V{}));
      lanes::Store(positive + x, Flag<V>(d > V{}));
    });
    int16_t *negatives = Negatives(qy % window_), *positives = Positives(qy % window_);
    lanes::For16(k_, width_ - k_, [&]<class V>(int x, lanes::Lane<V>) {
      V n{}, p{};
      for (int dx = -k_; dx <= k_; ++dx) {
        n = static_cast<V>(n + lanes::Load<V>(negative + x + dx));
        p = static_cast<V>(p + lanes::Load<V>(positive + x + dx));
      }
      lanes::Store(negatives + x, n);
      lanes::Store(positives + x, p);
    });
  }

  const RoughnessMaps& maps_;
  int width_, k_;
  size_t window_;
  int16_t* scratch_;  // each window row's negative and positive counts, then one row's signs
};

// A zero of the source takes the mean of its non-zero neighbours, when it has any. Eight pixels at a
// time: the centre of a hole adds nothing to the sum or the count, and sums of at most 24 samples divide
// exactly by DivideBounded; a run with a negative sum, whose unsigned quotient the lanes do not form,
// goes one pixel at a time.
void FillHolesRow(PlaneView<const int16_t> source, PlaneView<int16_t> map, int radius, size_t y) {
  const size_t width = map.width(), k = static_cast<size_t>(radius);
  const int16_t* centre = source.row(y);
  int16_t* out = map.row(y);
  const auto fillOne = [&](size_t x) {
    if (centre[x] != 0) return;
    int32_t sum = 0;
    uint32_t count = 0;
    for (size_t qy = y - k; qy <= y + k; ++qy)
      for (size_t qx = x - k; qx <= x + k; ++qx) {
        const int16_t s = source.row(qy)[qx];
        if ((qx != x || qy != y) && s != 0) sum += s, ++count;
      }
    if (count > 0) out[x] = static_cast<int16_t>(static_cast<uint32_t>(sum) / count);
  };
  const auto any = [](lanes::I32x8 mask) {
    bool set = false;
    for (size_t i = 0; i < lanes::kLanes; ++i) set |= mask[i] != 0;
    return set;
  };
  size_t x = k;
  for (; x + lanes::kLanes + k <= width; x += lanes::kLanes) {
    using lanes::I32x8;
    const I32x8 hole = lanes::LoadWide(centre + x) == 0;
    if (!any(hole)) continue;
    I32x8 sum{}, count{};
    for (size_t qy = y - k; qy <= y + k; ++qy)
      for (size_t qx = x - k; qx <= x + k; ++qx) {
        const I32x8 s = lanes::LoadWide(source.row(qy) + qx);
        sum += s;
        count -= s != 0;
      }
    const I32x8 fill = hole & (count > 0);
    if (any(fill & (sum < 0))) {
      for (size_t i = 0; i < lanes::kLanes; ++i) fillOne(x + i);
      continue;
    }
    const I32x8 mean = lanes::DivideBounded(fill ? sum : 0, fill ? count : 1);
    lanes::StoreNarrow(out + x, fill ? mean : lanes::LoadWide(out + x));
  }
  for (; x + k < width; ++x) fillOne(x);
}

// The mean of the 3 x 3 window; the first and last columns keep the source's samples. Eight at a time:
// the sums lie below 2^19, where DivideSmall is exact.
void MeanRow(PlaneView<const int16_t> source, PlaneView<int16_t> map, size_t y) {
  const size_t width = map.width();
  const int16_t* rows[3] = {source.row(y - 1), source.row(y), source.row(y + 1)};
  int16_t* out = map.row(y);
  size_t x = 1;
  for (; x + lanes::kLanes + 1 <= width; x += lanes::kLanes) {
    lanes::I32x8 sum = lanes::Splat(4);
    for (const int16_t* row : rows)
      sum += lanes::LoadWide(row + x - 1) + lanes::LoadWide(row + x) + lanes::LoadWide(row + x + 1);
    lanes::StoreNarrow(out + x, lanes::DivideSmall<9>(sum));
  }
  for (; x + 1 < width; ++x) {
    int32_t sum = 4;
    for (const int16_t* row : rows) sum += row[x - 1] + row[x] + row[x + 1];
    out[x] = static_cast<int16_t>(sum / 9);
  }
  out[0] = rows[1][0];
  if (width > 1) out[width - 1] = rows[1][width - 1];
}

}  // namespace

int ConsensusRadius(Consensus consensus) {
  return consensus == Consensus::k3x3 ? 1 : consensus == Consensus::k5x5 ? 2 : 0;
}

void MeasureRoughnessRows(const RoughnessInputs& in, const RoughnessMaps& maps, bool vectorRoundings, size_t first,
                          size_t end) {
  static_cast<void>(MeasureRows(in, maps, vectorRoundings, first, end, CancelWord()));
}

void MarkConsensusRows(const RoughnessMaps& maps, PlaneView<int16_t> a, PlaneView<int16_t> b, int radius,
                       int16_t threshold, size_t first, size_t end) {
  if (first >= end) return;
  const Buffer<int16_t> scratch = AllocateBuffer<int16_t>(ConsensusCounts::ScratchWords(maps.vertical.width(), radius));
  Vectorised([&] { ConsensusCounts(maps, radius, scratch.get()).Mark(a, b, threshold, first, end); });
}

void FillHoleRows(PlaneView<const int16_t> source, PlaneView<int16_t> map, int radius, size_t first, size_t end) {
  Vectorised([&] {
    for (size_t y = first; y < end; ++y) FillHolesRow(source, map, radius, y);
  });
}

void MeanRows(PlaneView<const int16_t> source, PlaneView<int16_t> map, size_t first, size_t end) {
  Vectorised([&] {
    for (size_t y = first; y < end; ++y) MeanRow(source, map, y);
  });
}

bool BuildDirectionRoughnessMaps(const RoughnessInputs& in, const RoughnessParams& params, const RoughnessMaps& maps,
                                 StageProgress* progress, CancelWord cancel) {
  constexpr double kPassStep = 15.0, kFinalStep = 100.0;
  const auto step = [&](double amount) { return progress == nullptr || IsOk(progress->Step(amount)); };
  const size_t height = maps.vertical.height();

  static_cast<void>(ForEachRowRangeUntil(BandRows{static_cast<int>(height), 3}, [&](int first, int end) {
    return MeasureRows(in, maps, params.vectorRoundings, static_cast<size_t>(first), static_cast<size_t>(end), cancel);
  }));
  if (!step(kPassStep)) return false;

  const int radius = ConsensusRadius(params.consensus);
  const int kernelRows = 2 * radius + 1;
  if (radius > 0)
    ForEachRowRange(BandRows{static_cast<int>(height), kernelRows}, [&](int first, int end) {
      MarkConsensusRows(maps, in.scratchA, in.scratchB, radius, params.consensusThreshold, static_cast<size_t>(first),
                        static_cast<size_t>(end));
    });
  if (!step(kPassStep)) return false;
  if (radius > 0) {
    ForEachRow(BandRows{static_cast<int>(height), kernelRows},
               [&](size_t y) { Vectorised([&] { FillHolesRow(in.scratchA, maps.vertical, radius, y); }); });
    ForEachRow(BandRows{static_cast<int>(height), kernelRows},
               [&](size_t y) { Vectorised([&] { FillHolesRow(in.scratchB, maps.horizontal, radius, y); }); });
  }
  if (!step(kPassStep)) return false;

  Plane<int16_t> copy = Plane<int16_t>::Create(maps.vertical.width(), height);
  const PlaneView<int16_t> order[] = {maps.vertical, maps.horizontal, maps.mainDiagonal, maps.antiDiagonal};
  for (size_t i = 0; i < 4; ++i) {
    CopyPlaneInBands<int16_t>(order[i], copy.view());
    ForEachRow(BandRows{static_cast<int>(height), 3},
               [&](size_t y) { Vectorised([&] { MeanRow(copy.view(), order[i], y); }); });
    if (i < 3 && !step(kPassStep)) return false;
  }
  return step(kFinalStep);
}

}  // namespace xel::rawdev
