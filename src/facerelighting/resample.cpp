// Plane resampling and blending. Every pass shares its rows out over the worker pool; a row depends on
// the source alone, so the result does not depend on the thread count.
#include "facerelighting/resample.h"

#include <array>
#include <cmath>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "core/plane.h"
#include "core/rows.h"
#include "core/thread_pool.h"
#include "facerelighting/six_tap.h"

namespace xel::facerelighting {
namespace {

// Unsigned samples: clamp, then add a half and truncate. Signed ones round halves away from zero.
template <class T>
T StoreRounded(double v) {
  if constexpr (std::is_unsigned_v<T>) {
    v = std::clamp(v, 0.0, 65535.0);
    return static_cast<T>(v + 0.5);
  } else {
    v = std::clamp(v, -32768.0, 32767.0);
    return static_cast<T>(v > 0 ? v + 0.5 : v - 0.5);
  }
}

// Source positions of a destination coordinate: luma is centre-aligned and clamped into the source,
// chroma corner-aligned.
template <class T>
double SourcePosition(int d, int destinationSize, int sourceSize) {
  if constexpr (std::is_unsigned_v<T>)
    return (d - (destinationSize - 1) / 2.0) * sourceSize / destinationSize + (sourceSize - 1) / 2.0;
  else
    return (d - destinationSize / 2.0) * sourceSize / destinationSize + sourceSize / 2.0;
}

template <class T>
int SourceIndex(double position, int sourceSize) {
  const int i = int(std::floor(position));
  if constexpr (std::is_unsigned_v<T>) return std::clamp(i, 0, sourceSize - 1);
  return i;
}

using lanes::F64x4;
template <class T>
using Four = std::conditional_t<std::is_unsigned_v<T>, lanes::U16x4, lanes::I16x4>;

// Four doubles stored as StoreRounded stores each.
template <class T>
[[gnu::always_inline]] inline void StoreRoundedLanes(T* p, F64x4 v) {
  using I32x4 = lanes::I32x4;
  const double lo = std::is_unsigned_v<T> ? 0.0 : -32768.0, hi = std::is_unsigned_v<T> ? 65535.0 : 32767.0;
  v = v < lo ? F64x4{} + lo : (hi < v ? F64x4{} + hi : v);
  if constexpr (std::is_unsigned_v<T>)
    v = v + 0.5;
  else
    v = v > 0 ? v + 0.5 : v - 0.5;
  lanes::Store(p, __builtin_convertvector(__builtin_convertvector(v, I32x4), Four<T>));
}

// Where each destination column's taps start in the source row, and what its four-column group shares.
struct SourceColumns {
  // How a group of four columns whose taps lie inside the row reads them: one sample at a time, or from
  // one load of the 16 samples from the first column's first tap where the groups' taps start 2 samples
  // apart (a halving) or 0, 1, 1 and 2 apart (a doubling). A group with a column whose taps pass the
  // row's ends goes a column at a time.
  enum Run : uint8_t { kGather, kHalving, kDoubling, kPastEnds };
  std::vector<int> index;        // of the sample at or before the position
  std::vector<double> fraction;  // of the position past it
  std::vector<uint8_t> inside;   // all six taps inside the source
  std::vector<Run> group;        // per group of four columns from column 0
  bool whole = false;            // every fraction 0
};

// Tap k of four columns whose taps start at offsets 0, kSecond, kThird and kFourth of a run of samples.
template <int k, int kSecond, int kThird, int kFourth, class Run>
[[gnu::always_inline]] inline F64x4 TapOfRun(Run run) {
  const auto tap = __builtin_shufflevector(run, run, k, k + kSecond, k + kThird, k + kFourth);
  return __builtin_convertvector(__builtin_convertvector(tap, lanes::I32x4), F64x4);
}

// The six taps of four columns from one load of the 16 samples from base on.
template <int kSecond, int kThird, int kFourth, class T>
[[gnu::always_inline]] inline void TapsFromRun(const T* base, F64x4 (&samples)[6]) {
  using Run = std::conditional_t<std::is_unsigned_v<T>, lanes::U16x16, lanes::I16x16>;
  const Run run = lanes::Load<Run>(base);
  samples[0] = TapOfRun<0, kSecond, kThird, kFourth>(run);
  samples[1] = TapOfRun<1, kSecond, kThird, kFourth>(run);
  samples[2] = TapOfRun<2, kSecond, kThird, kFourth>(run);
  samples[3] = TapOfRun<3, kSecond, kThird, kFourth>(run);
  samples[4] = TapOfRun<4, kSecond, kThird, kFourth>(run);
  samples[5] = TapOfRun<5, kSecond, kThird, kFourth>(run);
}

// Source row `in`'s values along x at the destination's columns. Four columns whose taps lie inside the
// row go through the kernel at once, in lanes with the same operations in the same order as one column
// alone; a column whose taps pass the row's ends has no value, its destination samples being nearest ones.
template <class T>
[[gnu::always_inline]] inline void RowAlong(const T* in, const SourceColumns& columns, double* values) {
  const int width = int(columns.index.size());
  const std::vector<int>& ix = columns.index;
  const std::vector<double>& fx = columns.fraction;
  const auto one = [&](int x) {
    if (!columns.inside[x]) return;
    const T* p = in + ix[x] - 2;
    const double samples[6] = {double(p[0]), double(p[1]), double(p[2]), double(p[3]), double(p[4]), double(p[5])};
    values[x] = SixTap(samples, fx[x]);
  };
  int x = 0;
  if (columns.whole)
    for (; x < width; ++x) values[x] = double(in[ix[x]]);
  for (; x + 4 <= width; x += 4) {
    const SourceColumns::Run run = columns.group[size_t(x / 4)];
    if (run == SourceColumns::kPastEnds) {
      for (int c = x; c < x + 4; ++c) one(c);
      continue;
    }
    const T *p0 = in + ix[x] - 2, *p1 = in + ix[x + 1] - 2, *p2 = in + ix[x + 2] - 2, *p3 = in + ix[x + 3] - 2;
    F64x4 samples[6];
    if (run == SourceColumns::kHalving) {
      TapsFromRun<2, 4, 6>(p0, samples);
    } else if (run == SourceColumns::kDoubling) {
      TapsFromRun<1, 1, 2>(p0, samples);
    } else {
      for (int k = 0; k < 6; ++k)
        samples[k] = __builtin_convertvector((lanes::I32x4{p0[k], p1[k], p2[k], p3[k]}), F64x4);
    }
    lanes::Store(values + x, SixTap(samples, lanes::Load<F64x4>(fx.data() + x)));
  }
  for (; x < width; ++x) one(x);
}

// Destination rows [first, end): the kernel along x over six source rows, then along y. A source row's
// values along x are the same for every destination row that reads it, so each is formed once and kept in
// one of six slots. Four columns whose taps lie inside the source go through the kernel at once, in lanes
// with the same operations in the same order as one column alone.
//
// Where every column falls on a whole source position (fx 0), the kernel along x gives each column's
// middle sample exactly, and where a row does too (fy 0) the kernel along y gives its middle row's value:
// a ratio of a whole number of samples between corner-aligned planes takes the samples themselves.
//
// The resampling has `height` rows and the columns' count; a plane row past the last one takes the last.
// The source rows come from sourceRow(r), asked for in an order that never falls more than five rows
// behind the highest row asked for so far; each row it gives is read before the next is asked for.
//
// The slots are a worker's, kept across its runs: a slot's values depend on its source row alone, so a
// run that reads a row the worker's last run left in a slot takes it from there. Destination row y goes
// to rowOf(y).
struct AlongSlots {
  static constexpr size_t kSlots = 6;
  AlongSlots(int width, int sourceHeight) : ring(size_t(std::max(width, 1)), size_t(sourceHeight), kSlots) {}

  OwnRowRing<double> ring;  // source row r's values along x, in slot ring.slot(r)
  SlotRows<kSlots> held;    // the source row each slot holds
};

template <class T, class SourceRows, class RowOf>
void ResampleRows(SourceRows& sourceRow, AlongSlots& slots, int h, int height, RowOf& rowOf, int first, int end,
                  const SourceColumns& columns) {
  // StoreRounded leaves a 16-bit sample as it is, which the nearest samples' copies rely on.
  static_assert(std::is_same_v<T, uint16_t> || std::is_same_v<T, int16_t>);
  const int width = int(columns.index.size());
  const std::vector<int>& ix = columns.index;
  const std::vector<uint8_t>& columnInside = columns.inside;
  const bool wholeColumns = columns.whole;
  const auto fourInside = [&](int x) { return columns.group[size_t(x / 4)] != SourceColumns::kPastEnds; };
  for (int y = first; y < end; ++y) {
    const double sy = SourcePosition<T>(std::min(y, height - 1), height, h);
    const int iy = SourceIndex<T>(sy, h);
    const double fy = sy - iy;
    T* row = rowOf(y);
    if (iy - 2 < 0 || iy + 3 > h - 1 || (wholeColumns && fy == 0)) {
      const T* nearest = sourceRow(iy);
      for (int x = 0; x < width; ++x) row[x] = nearest[ix[x]];
      continue;
    }
    const double* along[6];
    for (int r = 0; r < 6; ++r) {
      const int tapRow = iy - 2 + r;
      along[r] = slots.held.Get(
          slots.ring.view(), size_t(tapRow), [&](double* values) __attribute__((always_inline)) {
            RowAlong(sourceRow(tapRow), columns, values);
          });
    }
    const T* nearest = sourceRow(iy);
    const auto one = [&](int x) {
      if (!columnInside[x]) {
        row[x] = nearest[ix[x]];
        return;
      }
      const double column[6] = {along[0][x], along[1][x], along[2][x], along[3][x], along[4][x], along[5][x]};
      row[x] = StoreRounded<T>(SixTap(column, fy));
    };
    int x = 0;
    for (; x + 4 <= width; x += 4) {
      if (!fourInside(x)) {
        for (int c = x; c < x + 4; ++c) one(c);
        continue;
      }
      F64x4 column[6];
      for (int r = 0; r < 6; ++r) column[r] = lanes::Load<F64x4>(along[r] + x);
      StoreRoundedLanes(row + x, SixTap(column, F64x4{} + fy));
    }
    for (; x < width; ++x) one(x);
  }
}

// The prefilter kernels as integers over their divisors, 2^shift. A sum of 16-bit samples times these
// taps stays below 2^28 in magnitude (the largest sum of a kernel's magnitudes, 2368, times 65535), so it
// is exact in 32-bit lanes, as it is in the doubles it is defined in whatever the order of its terms; and
// its quotient by 2^shift, clamped and rounded as StoreRounded rounds, is a rounding shift.
struct PrefilterKernel {
  int taps;
  int32_t tap[9];
  int shift;
};
constexpr PrefilterKernel kHalfAcross{9, {1, -80, 0, 590, 1026, 590, 0, -80, 1}, 11};
constexpr PrefilterKernel kHalfDown{7, {-20, 0, 276, 512, 276, 0, -20}, 10};
constexpr PrefilterKernel kThirdAcross{9, {-21, -5, 181, 518, 702, 518, 181, -5, -21}, 11};
constexpr PrefilterKernel kThirdDown{7, {-2, 74, 256, 368, 256, 74, -2}, 10};

constexpr int64_t LargestSum(const PrefilterKernel& k) {
  int64_t magnitude = 0;
  for (int t = 0; t < k.taps; ++t) magnitude += k.tap[t] < 0 ? -k.tap[t] : k.tap[t];
  return magnitude * 65535;
}
static_assert(LargestSum(kHalfAcross) < (int64_t{1} << 28) && LargestSum(kThirdAcross) < (int64_t{1} << 28) &&
              LargestSum(kHalfDown) < (int64_t{1} << 28) && LargestSum(kThirdDown) < (int64_t{1} << 28));

const PrefilterKernel* PrefilterFor(int to, int from, const PrefilterKernel& half, const PrefilterKernel& third) {
  const double ratio = double(to) / from;
  if (2 * to == from) return &half;
  if (ratio > 0.3233333333333333 && ratio < 0.3433333333333333) return &third;
  return nullptr;
}

// sum / 2^shift stored as StoreRounded stores it: unsigned samples clamp, add a half and truncate, which
// for a whole sum is (sum + half) >> shift held into the range; signed ones round the magnitude the same way
// and take the sign back. V is 32-bit lanes or one sample.
template <class T, class V>
[[gnu::always_inline]] inline V RoundedQuotient(V sum, int shift) {
  const V half = lanes::Splat<V>(1 << (shift - 1));
  if constexpr (std::is_unsigned_v<T>) {
    return lanes::ClampLanes<V>((sum + half) >> shift, 0, 65535);
  } else {
    const V sign = sum >> 31;
    const V magnitude = (((sum ^ sign) - sign) + half) >> shift;
    return lanes::ClampLanes<V>((magnitude ^ sign) - sign, -32768, 32767);
  }
}

// The prefilter of one row over columns [4, w - 4); the four at each end are copied. Eight columns at a
// time in 32-bit lanes, the last ones one at a time; taps of 0 add nothing and are left out.
template <class T, const PrefilterKernel& kKernel>
void PrefilterAcross(const T* in, T* out, int w) {
  for (int x = 0; x < std::min(w, 4); ++x) out[x] = in[x];
  lanes::For32(
      4, w - 4, [&](int x, auto lane) __attribute__((always_inline)) {
        using V = typename decltype(lane)::type;
        V sum = lanes::Splat<V>(0);
        for (int t = 0; t < kKernel.taps; ++t)
          if (kKernel.tap[t] != 0) sum += lanes::LoadWide<V>(in + x - 4 + t) * kKernel.tap[t];
        lanes::StoreNarrow(out + x, RoundedQuotient<T>(sum, kKernel.shift));
      });
  for (int x = std::max(w - 4, 4); x < w; ++x) out[x] = in[x];
}

// The seven-tap prefilter down every column, from the seven rows centred on the output's.
template <class T, const PrefilterKernel& kKernel>
void PrefilterDown(const T* const (&rows)[7], T* out, int w) {
  lanes::For32(
      0, w, [&](int x, auto lane) __attribute__((always_inline)) {
        using V = typename decltype(lane)::type;
        V sum = lanes::Splat<V>(0);
        for (int t = 0; t < kKernel.taps; ++t)
          if (kKernel.tap[t] != 0) sum += lanes::LoadWide<V>(rows[t] + x) * kKernel.tap[t];
        lanes::StoreNarrow(out + x, RoundedQuotient<T>(sum, kKernel.shift));
      });
}

// The rows of a set that no stage holds (SetRows), made into a worker's ring of its own as its set's three
// planes' resamplings ask for them, a destination row of each plane in turn: they ask for the same rows,
// or rows within a few of each other, so that each row is made once. A row the ring has let go is made
// again; each row it gives is read before the next is asked for.
class MadeSetRing {
 public:
  explicit MadeSetRing(const SetRows& set) : set_(set), ring_(3 * size_t(set.width()), size_t(set.height()), kSlots) {}

  // Row v of plane 0 (luma, unsigned) or 1 and 2 (chroma, signed).
  template <class T>
  const T* Row(int v, int plane) {
    const size_t width = size_t(set_.width());
    const uint16_t* luma = held_.Get(ring_.view(), size_t(v), [&](uint16_t* row) {
      set_.Make(v, 0, int(width), row, reinterpret_cast<int16_t*>(row + width),
                reinterpret_cast<int16_t*>(row + 2 * width));
    });
    return reinterpret_cast<const T*>(luma + size_t(plane) * width);
  }

 private:
  static constexpr size_t kSlots = 8;
  const SetRows& set_;
  OwnRowRing<uint16_t> ring_;  // a slot holds a row of each of the set's planes, luma first
  SlotRows<kSlots> held_;      // the row each slot holds
};

// One plane of a made set as a resampling's source: its rows through the ring of the worker that reads
// it, which the worker attaches before its first row.
template <class T>
struct MadePlaneRows {
  MadeSetRing* ring = nullptr;
  int plane = 0;
  int w = 0, h = 0;
  size_t width() const { return size_t(w); }
  size_t height() const { return size_t(h); }
  const T* row(size_t v) const { return ring->Row<T>(int(v), plane); }
};

// The sample type of a resampling's source: a plane view, or a made set's plane.
template <class Source>
using SampleOf = std::remove_cvref_t<decltype(*std::declval<const Source&>().row(0))>;

// The prefiltered rows of a source, formed as a worker's resampling asks for them: each source row is
// filtered across into a ring of seven, as many as the vertical taps reach, and the rows asked for down
// from there into a ring of eight, more than the five rows that the resampling may reach back by. A row
// that no destination reads is not filtered down (a halving's chroma reads every second row). Both
// filters of a row depend on its source rows alone, so a row kept from the worker's last run is taken
// as it is, and the filter across goes on from the rows it holds where they reach the row asked for and
// starts again at its lowest tap where not.
template <class T, const PrefilterKernel& kAcross, const PrefilterKernel& kDown, class Source = PlaneView<const T>>
class PrefilteredRows {
 public:
  explicit PrefilteredRows(Source source)
      : source_(source),
        w_(int(source.width())),
        h_(int(source.height())),
        across_(size_t(w_), size_t(h_), kAcrossSlots),
        down_(size_t(w_), size_t(h_), kDownSlots) {}

  // Row y, in any order; rows asked for within five of the highest asked so far are each filtered once.
  // The row is read before the next is asked for.
  [[gnu::always_inline]] const T* operator()(int y) {
    return downHeld_.Get(
        down_.view(), size_t(y), [&](auto* row) __attribute__((always_inline)) { Filter(y, row); });
  }

  Source& source() { return source_; }

 private:
  static constexpr size_t kAcrossSlots = 7, kDownSlots = 8;

  T* Across(int y) { return across_.row(y); }

  // Row y filtered down into `out`.
  [[gnu::always_inline]] void Filter(int y, T* out) {
    // The ring holds the last seven rows filtered across since the last start. It goes on where the taps
    // [lowest, end) begin within those rows or at the next, and the seven it will then hold reach back to
    // lowest; else it starts again at lowest.
    const int lowest = std::max(y - 3, 0), end = std::min(y + 4, h_);
    if (lowest < acrossFirst_ || lowest > nextAcross_ || lowest + int(kAcrossSlots) < std::max(end, nextAcross_))
      acrossFirst_ = nextAcross_ = lowest;
    for (; nextAcross_ < end; ++nextAcross_)
      PrefilterAcross<T, kAcross>(source_.row(size_t(nextAcross_)), Across(nextAcross_), w_);
    if (y < 3 || y >= h_ - 3) {
      std::copy_n(Across(y), w_, out);
      return;
    }
    const T* const rows[7] = {Across(y - 3), Across(y - 2), Across(y - 1), Across(y),
                              Across(y + 1), Across(y + 2), Across(y + 3)};
    PrefilterDown<T, kDown>(rows, out, w_);
  }

  Source source_;
  int w_, h_;
  int acrossFirst_ = 0, nextAcross_ = 0;  // filtered across since the last start: [acrossFirst_, nextAcross_)
  OwnRowRing<T> across_, down_;
  SlotRows<kDownSlots> downHeld_;  // the row each slot of down_ holds
};

struct PlaneSize {
  int width, height;
};

// The top-left `kept` of a source of w x h resampled to `resampled`, its last row and column repeated
// where the kept plane reaches past them, made a run of rows at a time by whichever worker takes the
// run. makeRows() gives a worker's source rows. A column or a row is the same whatever the kept size, so
// only the kept ones are made.
template <class T, class MakeRows>
class Resampling {
 public:
  Resampling(int w, int h, PlaneSize resampled, PlaneSize kept, MakeRows makeRows)
      : kept_(kept),
        h_(h),
        height_(resampled.height),
        width_(std::min(resampled.width, kept.width)),
        makeRows_(std::move(makeRows)) {
    columns_.index.resize(size_t(width_));
    columns_.fraction.resize(size_t(width_));
    columns_.inside.resize(size_t(width_));
    for (int x = 0; x < width_; ++x) {
      const double sx = SourcePosition<T>(x, resampled.width, w);
      const int ix = SourceIndex<T>(sx, w);
      columns_.index[x] = ix;
      columns_.fraction[x] = sx - ix;
      columns_.inside[x] = ix - 2 >= 0 && ix + 3 <= w - 1;
    }
    columns_.whole = std::all_of(columns_.fraction.begin(), columns_.fraction.end(), [](double f) { return f == 0; });
    columns_.group.resize(size_t(width_ / 4), SourceColumns::kGather);
    for (int x = 0; x + 4 <= width_; x += 4) {
      const uint8_t* inside = columns_.inside.data() + x;
      if ((inside[0] & inside[1] & inside[2] & inside[3]) == 0) {
        columns_.group[size_t(x / 4)] = SourceColumns::kPastEnds;
        continue;
      }
      const int* ix = columns_.index.data() + x;
      if (ix[0] - 2 + 16 > w) continue;  // the run's load would pass the row's end
      const int second = ix[1] - ix[0], third = ix[2] - ix[0], fourth = ix[3] - ix[0];
      if (second == 2 && third == 4 && fourth == 6) columns_.group[size_t(x / 4)] = SourceColumns::kHalving;
      if (second == 1 && third == 1 && fourth == 2) columns_.group[size_t(x / 4)] = SourceColumns::kDoubling;
    }
  }

  // A worker's source rows and slots, made at its first run and kept for the others it takes.
  struct Scratch {
    decltype(std::declval<const MakeRows&>()()) rows;
    AlongSlots slots;
  };
  Scratch MakeScratch() const { return {makeRows_(), AlongSlots(width_, h_)}; }

  // Rows [first, end) of the kept plane, row y to rowOf(y).
  template <class RowOf>
  [[gnu::always_inline]] void Rows(Scratch& scratch, int first, int end, RowOf&& rowOf) const {
    ResampleRows<T>(scratch.rows, scratch.slots, h_, height_, rowOf, first, end, columns_);
    if (width_ > 0)
      for (int y = first; y < end; ++y) std::fill(rowOf(y) + width_, rowOf(y) + kept_.width, rowOf(y)[width_ - 1]);
  }
  int rows() const { return kept_.height; }
  size_t width() const { return size_t(kept_.width); }

 private:
  PlaneSize kept_;
  int h_, height_, width_;
  SourceColumns columns_;
  MakeRows makeRows_;
};

// A resampling into a plane of the kept size, made whole.
template <class T, class MakeRows>
class PlaneResampling {
 public:
  explicit PlaneResampling(Resampling<T, MakeRows> resampling)
      : resampling_(std::move(resampling)), out_(Plane<T>::Create(resampling_.width(), size_t(resampling_.rows()))) {}
  using Scratch = typename Resampling<T, MakeRows>::Scratch;
  Scratch MakeScratch() const { return resampling_.MakeScratch(); }
  void Strip(Scratch& scratch, int first, int end) {
    resampling_.Rows(scratch, first, end, [this](int y) { return out_.row(y); });
  }
  int rows() const { return resampling_.rows(); }
  size_t width() const { return resampling_.width(); }
  Plane<T> Take() { return std::move(out_); }

 private:
  Resampling<T, MakeRows> resampling_;
  Plane<T> out_;
};

template <class Source, class MakeRows, class T = SampleOf<Source>>
PlaneResampling<T, MakeRows> MakeResampling(const Source& source, PlaneSize resampled, PlaneSize kept,
                                            MakeRows makeRows) {
  return PlaneResampling<T, MakeRows>(
      Resampling<T, MakeRows>(int(source.width()), int(source.height()), resampled, kept, std::move(makeRows)));
}

// The rows of one or more resamplings that keep as many rows, in one loop of runs over the pool, each
// run's rows of the first, then of the next; a worker takes a band of runs in order and keeps its scratch
// for all of them. A run of a halving reads twice its rows and the taps' reach above them, which the run
// before it in the band has made; so runs in bands are short, and a worker held up in the last one holds up
// the loop for few rows. Runs from one counter (the faces' steps by a factor) are long, as each makes the
// reach above it again.
constexpr int kRunRows = 32;
constexpr int kBandRunRows = 8;
template <class First, class... Others>
void MakeStrips(First& first, Others&... others) {
  const int rows = first.rows();
  const size_t rowSamples = (first.width() + ... + others.width());
  ForEachRunVectorised(
      SharedRuns::OrCaller(0, rows, rowSamples, kBandRunRows).InBands(),
      [&] { return std::tuple(first.MakeScratch(), others.MakeScratch()...); },
      [&](auto& scratch, int y0, int y1) {
        std::apply(
            [&](auto& firstScratch, auto&... otherScratch) {
              first.Strip(firstScratch, y0, y1);
              (others.Strip(otherScratch, y0, y1), ...);
            },
            scratch);
      });
}

// A run's source rows: the source's own, or both prefilter passes formed as the run asks for them, so
// that the full-size filtered plane is never held.
template <class T, class Source = PlaneView<const T>>
struct PlaneRows {
  Source rows;
  const T* operator()(int r) const { return rows.row(size_t(r)); }
  Source& source() { return rows; }
};
template <class T, class Source = PlaneView<const T>>
struct PlaneRowsOf {
  Source source;
  PlaneRows<T, Source> operator()() const { return {source}; }
};
struct SourceRowsOf {
  template <class Source>
  static PlaneRowsOf<SampleOf<Source>, Source> For(Source source) {
    return {source};
  }
};
template <const PrefilterKernel& kAcross, const PrefilterKernel& kDown>
struct PrefilteredRowsOf {
  template <class Source>
  static auto For(Source source) {
    return [source] { return PrefilteredRows<SampleOf<Source>, kAcross, kDown, Source>(source); };
  }
};

// take(rowsOf) with the rows a downscale from `from` to `to` reads: prefiltered at the half and third
// ratios (in both directions), else the source's own.
template <class Take>
auto WithDownscaleRows(PlaneSize from, PlaneSize to, Take&& take) {
  const PrefilterKernel* across = PrefilterFor(to.width, from.width, kHalfAcross, kThirdAcross);
  const PrefilterKernel* down = PrefilterFor(to.height, from.height, kHalfDown, kThirdDown);
  if (across == nullptr || down == nullptr) return take(SourceRowsOf{});
  if (across == &kHalfAcross)
    return down == &kHalfDown ? take(PrefilteredRowsOf<kHalfAcross, kHalfDown>{})
                              : take(PrefilteredRowsOf<kHalfAcross, kThirdDown>{});
  return down == &kHalfDown ? take(PrefilteredRowsOf<kThirdAcross, kHalfDown>{})
                            : take(PrefilteredRowsOf<kThirdAcross, kThirdDown>{});
}

// One plane through resample(plane), which gives its Resampling.
template <class T, class Resample>
Plane<T> ResampleOne(PlaneView<const T> source, const Resample& resample) {
  auto resampling = resample(source);
  MakeStrips(resampling);
  return resampling.Take();
}

// A set's planes through resample(plane), all in one loop over the pool.
template <class Resample>
FaceSet ResampleSet(const FaceSet& source, PlaneSize size, const Resample& resample) {
  FaceSet out;
  out.width = size.width;
  out.height = size.height;
  auto luma = resample(source.p0.view());
  if (!source.hasChroma()) {
    MakeStrips(luma);
    out.p0 = luma.Take();
    return out;
  }
  auto cb = resample(source.p1.view()), cr = resample(source.p2.view());
  MakeStrips(luma, cb, cr);
  out.p0 = luma.Take();
  out.p1 = cb.Take();
  out.p2 = cr.Take();
  return out;
}

// A made set's three planes through resample(plane), all in one loop over the pool. Each worker makes the
// set's rows once into a ring of its own, which the three planes' resamplings read, a destination row of
// each plane in turn, so that the three ask for the same source rows at about the same time.
template <class Resample>
FaceSet ResampleMadeSet(const SetRows& source, PlaneSize size, const Resample& resample) {
  const int w = source.width(), h = source.height();
  auto luma = resample(MadePlaneRows<uint16_t>{nullptr, 0, w, h});
  auto cb = resample(MadePlaneRows<int16_t>{nullptr, 1, w, h});
  auto cr = resample(MadePlaneRows<int16_t>{nullptr, 2, w, h});
  struct Worker {
    std::unique_ptr<MadeSetRing> ring;  // where the planes' sources point: it stays put as the worker moves
    decltype(luma.MakeScratch()) lumaScratch;
    decltype(cb.MakeScratch()) cbScratch, crScratch;
  };
  const auto make = [&] {
    Worker worker{std::make_unique<MadeSetRing>(source), luma.MakeScratch(), cb.MakeScratch(), cr.MakeScratch()};
    worker.lumaScratch.rows.source().ring = worker.ring.get();
    worker.cbScratch.rows.source().ring = worker.ring.get();
    worker.crScratch.rows.source().ring = worker.ring.get();
    return worker;
  };
  ForEachRunVectorised(SharedRuns::OrCaller(0, size.height, 3 * size_t(size.width), kBandRunRows).InBands(), make,
                       [&](Worker& worker, int y0, int y1) {
                         for (int y = y0; y < y1; ++y) {
                           luma.Strip(worker.lumaScratch, y, y + 1);
                           cb.Strip(worker.cbScratch, y, y + 1);
                           cr.Strip(worker.crScratch, y, y + 1);
                         }
                       });
  FaceSet out;
  out.width = size.width;
  out.height = size.height;
  out.p0 = luma.Take();
  out.p1 = cb.Take();
  out.p2 = cr.Take();
  return out;
}

// A resampling to `size` of its source, prefiltered as a downscale's is or not.
template <class RowsOf>
auto ResampledTo(PlaneSize size, RowsOf rowsOf) {
  return [size, rowsOf](auto source) { return MakeResampling(source, size, size, rowsOf.For(source)); };
}

}  // namespace

template <class T>
Plane<T> ResamplePlane(PlaneView<const T> source, int width, int height) {
  return ResampleOne(source, ResampledTo({width, height}, SourceRowsOf{}));
}

template <class T>
Plane<T> DownscalePlane(PlaneView<const T> source, int width, int height) {
  const PlaneSize from{int(source.width()), int(source.height())}, to{width, height};
  return WithDownscaleRows(from, to, [&](auto rowsOf) { return ResampleOne(source, ResampledTo(to, rowsOf)); });
}

template Plane<uint16_t> ResamplePlane(PlaneView<const uint16_t>, int, int);
template Plane<int16_t> ResamplePlane(PlaneView<const int16_t>, int, int);
template Plane<uint16_t> DownscalePlane(PlaneView<const uint16_t>, int, int);
template Plane<int16_t> DownscalePlane(PlaneView<const int16_t>, int, int);

FaceSet DownscaleFaceSet(const FaceSet& source, int width, int height) {
  const PlaneSize from{source.width, source.height}, to{width, height};
  return WithDownscaleRows(from, to, [&](auto rowsOf) { return ResampleSet(source, to, ResampledTo(to, rowsOf)); });
}

FaceSet DownscaleFaceSet(const SetRows& source, int width, int height) {
  const PlaneSize from{source.width(), source.height()}, to{width, height};
  return WithDownscaleRows(from, to, [&](auto rowsOf) { return ResampleMadeSet(source, to, ResampledTo(to, rowsOf)); });
}

FaceSet ResampleFaceSet(const FaceSet& source, int width, int height) {
  return ResampleSet(source, {width, height}, ResampledTo({width, height}, SourceRowsOf{}));
}

namespace {

// A plane resampled to factor x its size, made only where a plane of `kept` takes it, a run of rows at a time.
template <class T>
using ByFactorPlane = Resampling<T, PlaneRowsOf<T>>;
using FactorResampling = ByFactorPlane<uint16_t>;

template <class T>
ByFactorPlane<T> PlaneByFactor(PlaneView<const T> plane, int factor, PlaneSize kept) {
  const int w = int(plane.width()), h = int(plane.height());
  return {w, h, {factor * w, factor * h}, kept, SourceRowsOf::For(plane)};
}

// One worker's rows of the planes: its source rows along x for each plane, kept across the rows it is
// asked for, so that rows asked for in order form each source row along x once.
class FactorRowMaker final : public RowMaker {
 public:
  explicit FactorRowMaker(const std::vector<FactorResampling>& resamplings) : resamplings_(resamplings) {
    scratch_.reserve(resamplings.size());
    for (const FactorResampling& r : resamplings) scratch_.push_back(r.MakeScratch());
  }

  void Make(int v, std::span<uint16_t* const> rows) override {
    Vectorised([&] {
      for (size_t k = 0; k < resamplings_.size(); ++k)
        resamplings_[k].Rows(scratch_[k], v, v + 1, [&](int) { return rows[k]; });
    });
  }

 private:
  const std::vector<FactorResampling>& resamplings_;
  std::vector<FactorResampling::Scratch> scratch_;
};

}  // namespace

struct RowsByFactor::Plan {
  std::vector<FactorResampling> resamplings;
};

RowsByFactor::RowsByFactor(std::span<const PlaneView<const uint16_t>> planes, int factor, int width, int height)
    : plan_(new Plan) {
  plan_->resamplings.reserve(planes.size());
  for (const PlaneView<const uint16_t>& plane : planes)
    plan_->resamplings.push_back(PlaneByFactor(plane, factor, {width, height}));
}

RowsByFactor::~RowsByFactor() = default;

std::unique_ptr<RowMaker> RowsByFactor::NewMaker() const {
  return std::make_unique<FactorRowMaker>(plan_->resamplings);
}

namespace {

inline int16_t BlendSigned(int32_t a, int32_t b, int32_t w) {
  const int64_t s = int64_t{b} * w + int64_t{a} * (16384 - w);
  const int64_t r = s > 0 ? (s + 8192) >> 14 : -((-s + 8192) >> 14);
  return Saturate<int16_t>(r);
}

// Row y of a and b blended into out's row, which may be a's own: each sample of a is read before its
// place in out is written.
void BlendRow(PlaneView<const uint16_t> weight, const FaceSet& a, const FaceSet& b, FaceSet& out, int y,
              const BlendWeight& p) {
  const uint16_t* m = weight.row(y);
  for (int x = 0; x < a.width; ++x) {
    const int32_t raw = p.offset + ShiftRight(WrapShiftLeft(WrapMul(int32_t(m[x]) << 6, p.gain), p.shift), 7);
    const int32_t w = std::max(std::min(raw, p.upper), p.lower);
    const int64_t v = (int64_t{a.p0.row(y)[x]} * (16384 - w) + 8192 + int64_t{b.p0.row(y)[x]} * w) >> 14;
    out.p0.row(y)[x] = Saturate<uint16_t>(v);
    if (a.hasChroma()) {
      out.p1.row(y)[x] = BlendSigned(a.p1.row(y)[x], b.p1.row(y)[x], w);
      out.p2.row(y)[x] = BlendSigned(a.p2.row(y)[x], b.p2.row(y)[x], w);
    }
  }
}

}  // namespace

FaceSet BlendFaceSets(PlaneView<const uint16_t> weight, const FaceSet& a, const FaceSet& b, const BlendWeight& p) {
  FaceSet out = AllocateFaceSet(a.width, a.height, a.hasChroma());
  ParallelFor(0, a.height, [&](int y) { BlendRow(weight, a, b, out, y, p); });
  return out;
}

namespace {

// A step's planes resampled by its factor, each into its result's plane.
struct StepResampling {
  ByFactorPlane<uint16_t> luma;
  std::optional<ByFactorPlane<int16_t>> cb, cr;
};

// A worker's source rows and slots for each step, kept across its runs.
struct StepScratch {
  ByFactorPlane<uint16_t>::Scratch luma;
  std::optional<ByFactorPlane<int16_t>::Scratch> cb, cr;
};

}  // namespace

void ResampleByFactorTogether(std::span<const FactorStep> steps, std::span<FaceSet> results) {
  std::vector<StepResampling> resamplings;
  RunsOfPasses runs(kRunRows);
  resamplings.reserve(steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    const FactorStep& step = steps[i];
    const FaceSet& source = *step.source;
    const PlaneSize kept{step.width, step.height};
    // Every sample is written: the resampling writes every kept row and column, the blend rewrites them.
    results[i] = AllocateFaceSet(step.width, step.height, source.hasChroma());
    StepResampling& r =
        resamplings.emplace_back(StepResampling{PlaneByFactor(source.p0.view(), step.factor, kept), {}, {}});
    if (source.hasChroma()) {
      r.cb.emplace(PlaneByFactor(source.p1.view(), step.factor, kept));
      r.cr.emplace(PlaneByFactor(source.p2.view(), step.factor, kept));
    }
    runs.Add(i, step.width, step.height);
  }
  if (runs.empty()) return;
  const auto make = [&] {
    std::vector<StepScratch> scratch;
    scratch.reserve(resamplings.size());
    for (const StepResampling& r : resamplings) {
      StepScratch& s = scratch.emplace_back(StepScratch{r.luma.MakeScratch(), {}, {}});
      if (r.cb) s.cb.emplace(r.cb->MakeScratch()), s.cr.emplace(r.cr->MakeScratch());
    }
    return scratch;
  };
  ForEachRunVectorised(runs.Shared(), make, [&](std::vector<StepScratch>& scratch, int first, int end) {
    for (int k = first; k < end; ++k) {
      const RunsOfPasses::Run& run = runs[k];
      const FactorStep& step = steps[run.pass];
      const StepResampling& r = resamplings[run.pass];
      StepScratch& s = scratch[run.pass];
      FaceSet& out = results[run.pass];
      r.luma.Rows(s.luma, run.first, run.end, [&](int y) { return out.p0.row(y); });
      if (r.cb) {
        r.cb->Rows(*s.cb, run.first, run.end, [&](int y) { return out.p1.row(y); });
        r.cr->Rows(*s.cr, run.first, run.end, [&](int y) { return out.p2.row(y); });
      }
      if (step.blendWith != nullptr)
        for (int y = run.first; y < run.end; ++y) BlendRow(step.weight, out, *step.blendWith, out, y, step.blend);
    }
  });
}

namespace {

template <class T>
Plane<T> ResizeBilinear(PlaneView<const T> source, int width, int height) {
  const size_t outWidth = size_t(std::max(width, 0)), outHeight = size_t(std::max(height, 0));
  // Nothing to read from: the plane stays zero rather than holding whatever its memory held.
  if (source.empty()) return Plane<T>::Zeroed(outWidth, outHeight);
  Plane<T> out = Plane<T>::Create(outWidth, outHeight);
  const double w = double(source.width()), h = double(source.height());
  // The source position of a destination coordinate and its two neighbours.
  struct Tap {
    size_t i0, i1;
    double f;
  };
  const auto tap = [](int d, int count, double n) {
    const double s = std::clamp((d - (count - 1) / 2.0) * n / count + (n - 1) / 2.0, 0.0, n - 1);
    const auto i0 = static_cast<size_t>(s);
    return Tap{i0, std::min(i0 + 1, static_cast<size_t>(n) - 1), s - static_cast<double>(i0)};
  };
  for (int y = 0; y < height; ++y) {
    const Tap ty = tap(y, height, h);
    const T *r0 = source.row(ty.i0), *r1 = source.row(ty.i1);
    T* d = out.row(size_t(y));
    for (int x = 0; x < width; ++x) {
      const Tap tx = tap(x, width, w);
      const double top = r0[tx.i0] + (double(r0[tx.i1]) - r0[tx.i0]) * tx.f;
      const double bottom = r1[tx.i0] + (double(r1[tx.i1]) - r1[tx.i0]) * tx.f;
      d[x] = static_cast<T>(top + (bottom - top) * ty.f + 0.5);
    }
  }
  return out;
}

}  // namespace

Plane<uint16_t> ResizePlane16(PlaneView<const uint16_t> source, int width, int height) {
  return ResizeBilinear(source, width, height);
}

Plane<uint8_t> ResizePlane8(PlaneView<const uint8_t> source, int width, int height) {
  return ResizeBilinear(source, width, height);
}

FaceSet ResampleByFactor(const FaceSet& source, int factor, int width, int height) {
  FaceSet result;
  const FactorStep step{&source, factor, width, height, nullptr, {}, {}};
  ResampleByFactorTogether({&step, 1}, {&result, 1});
  return result;
}

}  // namespace xel::facerelighting
