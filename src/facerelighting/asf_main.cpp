// The guided averaging pass. Differences are measured in units of 64 of the scaled guides, rounded to the
// nearest with halves upward; a neighbour counts when the three differences sum to at most the threshold.
//
// The pool's workers take a pass's runs of rows, each from a band of its own in order, and from the others'
// when its own is spent (the small levels' passes, which share one loop, take theirs from one counter); each
// keeps the scaled guides and the sources of the 2R + 1 rows its windows reach in a
// ring of its own, so that a row is scaled and widened once rather than once per tap (and once for two
// runs that join in one worker, as a band's runs do). The sources are read from
// planes, or made a row at a time by the worker's own maker where planes made whole would be read once;
// the guides too, where their level is never held whole (the picture's own, at full size).
// A row whose scaled guides all lie within +-16352 keeps them in 16 bits: every difference of two such
// values, plus the rounding's 32, fits a 16-bit lane. Where every row of the window is held so, sixteen
// columns are filtered at once with every tap of the window, their differences in 16-bit lanes and their
// sums in 32-bit ones, over the whole row: the blocks at the row's ends leave out the taps that fall past
// them, whose reads land in the ring's neighbouring rows or in the radius of zeros before its first row
// and after its last. Where a row of the window lies outside that range (the downscaled levels' overshoot
// can take them there), eight columns at a time in 32-bit lanes away from the borders, and the columns
// within a radius and a block of the row's ends in the per-sample form, which also serves where the
// scales are too large for the lanes' 32-bit products.
#include "facerelighting/asf_main.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/cpu.h"
#include "core/lanes.h"
#include "core/memory.h"
#include "core/plane.h"
#include "core/rows.h"
#include "core/thread_pool.h"

namespace xel::facerelighting {
namespace {

using lanes::F64x4;
using lanes::I16x16;
using lanes::I32x4;
using lanes::I32x8;
using lanes::Load;
using lanes::Store;
using lanes::U16x16;

constexpr int kBlock = 8, kNarrowBlock = 16;
// The lanes hold g x scale and its differences in 32 bits for |g| <= 65535 at scales up to this.
constexpr int kLargestLaneScale = 1 << 15;
constexpr int kMostWindowRows = 9;  // 2R + 1 for the largest radius, 4
// Rows a worker takes at a time where the runs come from one counter (the small levels' passes in one
// loop): each run scales the 2R rows above it that a run before it may not have left in the ring (with the
// resampling's runs, 16 rows cost 5.5 % more instructions on eight threads than on one, 32 rows 2.5 %).
constexpr int kRunRows = 32;
// Where each worker takes a band of runs in order, only the first run of a band, or of a half taken from
// another's band, makes those rows again, so these runs are short: a worker held up in a pass's last run
// holds the others up for at most this many rows.
constexpr int kBandRunRows = 8;
// A row's scaled guides within this magnitude go in 16-bit lanes: 2 x 16352 + 32 = 32736.
constexpr int64_t kLargestNarrowGuide = 16352;

// A pass over 16-bit planes' own samples in and out. A source is read as unsigned samples or, for a
// set's chroma (sources 1 and 2 where marked), as signed ones; an output takes a mean's low 16 bits, which
// are the signed sample's bits too, and a rounded mean lies within its samples' range, so it takes the
// mean as it is.
struct PassContext {
  const GuideViews& guides;
  std::array<PlaneView<const uint16_t>, 3> sources;
  std::array<PlaneView<uint16_t>, 3> outputs;
  int radius, scale0, scale12, threshold, channels;
  bool signedChroma = false;
  const RowsAround* around = nullptr;  // rows the caller writes in the pass's loop, or none
  const MadeRows* made = nullptr;      // where the sources are made a row at a time, not read from planes
  // Where the guides are made a row at a time: the guides' views then have a size and no samples, and
  // every row the pass reaches holds its guides in 16 bits.
  const SetRows* madeGuides = nullptr;

  // read(row) with row v of source k as its samples' own type.
  template <class Read>
  [[gnu::always_inline]] void ReadSourceRow(int k, size_t v, Read&& read) const {
    const uint16_t* row = sources[size_t(k)].row(v);
    if (signedChroma && k > 0) return read(reinterpret_cast<const int16_t*>(row));
    read(row);
  }
};

[[gnu::always_inline]] inline void StoreOutput(uint16_t* p, I32x8 v) {
  using U16x8 = uint16_t __attribute__((vector_size(16)));
  Store(p, __builtin_convertvector(v, U16x8));
}

// ((2 sum) / n + 1) >> 1, the division truncating toward zero; 0 when no neighbour counts.
inline int32_t RoundedMean(int64_t sum, int32_t n) { return n > 0 ? int32_t((2 * sum) / n + 1) >> 1 : 0; }

// Columns [x0, x1) of row y, one sample at a time, with 64-bit differences, source k's row v from
// sourceRow(k, v); sources 1 and 2 read as signed samples where kSignedChroma.
template <int kChannels, bool kSignedChroma, class Context, class SourceRow>
void FilterSamplesOf(const Context& c, int y, int x0, int x1, const SourceRow& sourceRow) {
  assert(c.madeGuides == nullptr);
  const int width = c.guides.width(), height = c.guides.height(), r = c.radius;
  const int vFirst = std::max(y - r, 0), vLast = std::min(y + r, height - 1);
  const uint16_t* centreLuma = c.guides.luma.row(size_t(y));
  const int16_t* centreCb = c.guides.cb.row(size_t(y));
  const int16_t* centreCr = c.guides.cr.row(size_t(y));
  for (int x = x0; x < x1; ++x) {
    const int64_t c0 = centreLuma[x], c1 = centreCb[x], c2 = centreCr[x];
    const int uFirst = std::max(x - r, 0), uLast = std::min(x + r, width - 1);
    int32_t n = 0;
    int64_t sum[3] = {};
    for (int v = vFirst; v <= vLast; ++v) {
      const uint16_t* luma = c.guides.luma.row(size_t(v));
      const int16_t* cb = c.guides.cb.row(size_t(v));
      const int16_t* cr = c.guides.cr.row(size_t(v));
      decltype(sourceRow(0, v)) source[3] = {};
      for (int k = 0; k < kChannels; ++k) source[k] = sourceRow(k, v);
      for (int u = uFirst; u <= uLast; ++u) {
        const int64_t d0 = ((luma[u] - c0) * c.scale0 + 32) >> 6;
        const int64_t d1 = ((cb[u] - c1) * c.scale12 + 32) >> 6;
        const int64_t d2 = ((cr[u] - c2) * c.scale12 + 32) >> 6;
        if (std::abs(d0) + std::abs(d1) + std::abs(d2) > c.threshold) continue;
        ++n;
        for (int k = 0; k < kChannels; ++k)
          sum[k] += kSignedChroma && k > 0 ? int32_t(static_cast<int16_t>(source[k][u])) : int32_t(source[k][u]);
      }
    }
    for (int k = 0; k < kChannels; ++k) c.outputs[size_t(k)].row(y)[x] = static_cast<uint16_t>(RoundedMean(sum[k], n));
  }
}

// The same over the source planes, their signedness decided once for a run of columns, not per sample.
template <int kChannels, class Context>
void FilterSamples(const Context& c, int y, int x0, int x1) {
  const auto planeRow = [&](int k, int v) { return c.sources[size_t(k)].row(size_t(v)); };
  if (c.signedChroma) return FilterSamplesOf<kChannels, true>(c, y, x0, x1, planeRow);
  FilterSamplesOf<kChannels, false>(c, y, x0, x1, planeRow);
}

// A row of the three guides.
struct GuideRow {
  const uint16_t* luma;
  const int16_t *cb, *cr;
};

// Whether guides up to these magnitudes, scaled, lie within kLargestNarrowGuide.
bool FitNarrow(int64_t lumaHigh, int64_t chromaLow, int64_t chromaHigh, int scale0, int scale12) {
  const auto fits = [](int64_t g, int scale) { return std::abs(g * scale) <= kLargestNarrowGuide; };
  return fits(lumaHigh, scale0) && fits(chromaLow, scale12) && fits(chromaHigh, scale12);
}

// Whether every guide of a row, scaled, lies within kLargestNarrowGuide.
template <class Context>
bool GuidesFitNarrow(const Context& c, const GuideRow& row, int width) {
  const uint16_t* luma = row.luma;
  const int16_t* cb = row.cb;
  const int16_t* cr = row.cr;
  U16x16 lumaHighs{};
  I16x16 chromaLows{}, chromaHighs{};
  int x = 0;
  for (; x + kNarrowBlock <= width; x += kNarrowBlock) {
    const I16x16 b = Load<I16x16>(cb + x), r = Load<I16x16>(cr + x);
    lumaHighs = lanes::Max(lumaHighs, Load<U16x16>(luma + x));
    chromaLows = lanes::Min(chromaLows, lanes::Min(b, r));
    chromaHighs = lanes::Max(chromaHighs, lanes::Max(b, r));
  }
  int32_t lumaHigh = 0, chromaLow = 0, chromaHigh = 0;
  for (int i = 0; i < kNarrowBlock; ++i) {
    lumaHigh = std::max<int32_t>(lumaHigh, lumaHighs[i]);
    chromaLow = std::min<int32_t>(chromaLow, chromaLows[i]);
    chromaHigh = std::max<int32_t>(chromaHigh, chromaHighs[i]);
  }
  for (; x < width; ++x) {
    lumaHigh = std::max<int32_t>(lumaHigh, luma[x]);
    chromaLow = std::min<int32_t>(chromaLow, std::min(cb[x], cr[x]));
    chromaHigh = std::max<int32_t>(chromaHigh, std::max(cb[x], cr[x]));
  }
  return FitNarrow(lumaHigh, chromaLow, chromaHigh, c.scale0, c.scale12);
}

// A ring's radius, the size of the pass's rows and its source count.
struct RingShape {
  int radius = 1, width = 0, height = 0, channels = 1;
  size_t Slots() const { return size_t(2 * radius + 1); }
  size_t PlanesInSlot() const { return size_t(3 + channels); }
  size_t Samples() const { return Slots() * PlanesInSlot() * size_t(width) + 2 * size_t(radius); }
};

// The scaled guides and the sources, as 32-bit samples, of 2R + 1 rows, each row of the pass in a slot of a
// RowRing, its planes one after another; a row's guides in 16 bits where they fit (in the first half of
// their 32-bit rows).
// The blocks at a row's ends read up to R samples on either side of it, which lie in the rows beside it
// in the ring, or in R samples before the first and after the last, and leave them out; the ring starts
// as zeros, so that those reads meet only written samples. Where the sources are made a row at a time,
// the ring has its own maker and a row of each source for it to make into; where the guides are, a row
// of each guide.
class WindowRowRing {
 public:
  // A ring of the pass's shape over shape.Samples() samples at `rows`, which it does not own.
  WindowRowRing(int32_t* rows, const RingShape& shape, const MadeRows* made, const SetRows* madeGuides)
      : WindowRowRing(rows, shape.Samples()) {
    Reshape(shape);
    if (madeGuides != nullptr) madeGuides_ = AllocateBuffer<uint16_t>(3 * width());
    if (made == nullptr) return;
    made_ = AllocateBuffer<uint16_t>(size_t(shape.channels) * width());
    maker_ = made->newMaker();
  }
  // A ring over `samples` samples at `rows` that takes the shape of each pass it serves, its sources read
  // from planes.
  WindowRowRing(int32_t* rows, size_t samples) : capacity_(samples), rows_(rows) {}

  // Zeros the ring before the first row goes in; done by the worker that takes it, so that its pages
  // are first touched there.
  void Clear() { std::fill_n(rows_, capacity_, 0); }

  // Takes another pass's shape, within the capacity, forgetting the rows it held. The samples left from
  // the last shape are written ones, which the reads past a row's ends meet as they met the zeros.
  void Reshape(const RingShape& shape) {
    assert(shape.Samples() <= capacity_);
    const size_t width = size_t(shape.width);
    ring_ = RowRing<int32_t>(rows_ + shape.radius, width, size_t(shape.height), shape.Slots(),
                             static_cast<ptrdiff_t>(shape.PlanesInSlot() * width));
    channels_ = shape.channels;
    heldFirst_ = heldEnd_ = 0;
  }

  // The first row from `need` on that the ring does not hold yet: `need` itself, unless the rows the
  // ring was last filled with run on from it unbroken (a thread's earlier run ended where this one's
  // window starts), whose rows are then not made twice. A row's ring contents depend on its index only.
  int FirstMissing(int need) const { return heldFirst_ <= need && need < heldEnd_ ? heldEnd_ : need; }

  // Makes row v into its slot. While v is made the ring claims the rows it held before v but the one in
  // v's slot, where v follows them, and none where v does not; v is claimed once made, so that a maker
  // that fails part-way leaves no claim on a row the ring lacks.
  template <class Context>
  [[gnu::always_inline]] void Fill(const Context& c, int v) {
    heldFirst_ = v == heldEnd_ ? std::max(heldFirst_, v + 1 - int(ring_.slots())) : v;
    heldEnd_ = v;
    Make(c, v);
    heldEnd_ = v + 1;
  }

  // The first of row v's planes, the others width() samples apart.
  [[gnu::always_inline]] int32_t* Slot(int v) const { return ring_.row(size_t(v)); }
  // Planes 0 to 2 the guides, 3 on the sources.
  [[gnu::always_inline]] int32_t* Row(int v, int plane) const { return Slot(v) + size_t(plane) * width(); }
  // A guide row held in 16 bits.
  [[gnu::always_inline]] int16_t* Narrow(int v, int plane) const { return reinterpret_cast<int16_t*>(Row(v, plane)); }
  [[gnu::always_inline]] bool IsNarrow(int v) const { return narrow_[ring_.slot(size_t(v))]; }
  size_t width() const { return ring_.width(); }

 private:
  // Row v's scaled guides and sources into its slot.
  template <class Context>
  [[gnu::always_inline]] void Make(const Context& c, int v) {
    const size_t width = ring_.width();
    GuideRow guides;
    if (c.madeGuides != nullptr) {
      uint16_t* luma = madeGuides_.get();
      int16_t* cb = reinterpret_cast<int16_t*>(luma + width);
      int16_t* cr = reinterpret_cast<int16_t*>(luma + 2 * width);
      c.madeGuides->Make(v, 0, int(width), luma, cb, cr);
      guides = {luma, cb, cr};
    } else {
      guides = {c.guides.luma.row(size_t(v)), c.guides.cb.row(size_t(v)), c.guides.cr.row(size_t(v))};
    }
    const bool narrow = GuidesFitNarrow(c, guides, int(width));
    assert(narrow || c.madeGuides == nullptr);
    narrow_[ring_.slot(size_t(v))] = narrow;
    if (narrow)
      ScaleGuides(c, guides, Narrow(v, 0), Narrow(v, 1), Narrow(v, 2));
    else
      ScaleGuides(c, guides, Row(v, 0), Row(v, 1), Row(v, 2));
    if (maker_ != nullptr) {
      std::array<uint16_t*, 3> made{};
      for (int k = 0; k < channels_; ++k) made[size_t(k)] = made_.get() + size_t(k) * width;
      maker_->Make(v, {made.data(), size_t(channels_)});
      for (int k = 0; k < channels_; ++k) {
        int32_t* to = Row(v, 3 + k);
        for (size_t x = 0; x < width; ++x) to[x] = made[size_t(k)][x];
      }
      return;
    }
    for (int k = 0; k < channels_; ++k) {
      int32_t* to = Row(v, 3 + k);
      c.ReadSourceRow(k, size_t(v), [&](const auto* source) {
        for (size_t x = 0; x < width; ++x) to[x] = source[x];
      });
    }
  }

  template <class Context, class T>
  [[gnu::always_inline]] void ScaleGuides(const Context& c, const GuideRow& row, T* g0, T* g1, T* g2) {
    const uint16_t* luma = row.luma;
    const int16_t* cb = row.cb;
    const int16_t* cr = row.cr;
    const int32_t s0 = c.scale0, s12 = c.scale12;
    const size_t width = ring_.width();
    size_t x = 0;
    if constexpr (std::is_same_v<T, int16_t>) {
      // Products taken modulo 2^16, which the row's fit makes exact.
      const uint16_t w0 = uint16_t(s0), w12 = uint16_t(s12);
      for (; x + kNarrowBlock <= width; x += kNarrowBlock) {
        Store(g0 + x, Load<U16x16>(luma + x) * w0);
        Store(g1 + x, Load<U16x16>(cb + x) * w12);
        Store(g2 + x, Load<U16x16>(cr + x) * w12);
      }
    }
    for (; x < width; ++x) {
      g0[x] = static_cast<T>(luma[x] * s0);
      g1[x] = static_cast<T>(cb[x] * s12);
      g2[x] = static_cast<T>(cr[x] * s12);
    }
  }

  size_t capacity_;
  int32_t* rows_;
  RowRing<int32_t> ring_;  // the rows_ past the radius of zeros before the first slot
  int channels_ = 1;
  Buffer<uint16_t> made_;        // a row of each source for the maker, where there is one
  Buffer<uint16_t> madeGuides_;  // a row of each guide, where they are made (chroma as its samples' bits)
  std::unique_ptr<RowMaker> maker_;
  std::array<bool, kMostWindowRows> narrow_{};  // by slot
  int heldFirst_ = 0, heldEnd_ = 0;             // the rows the ring holds, filled in order
};

// The samples of one loop's rings, one ring a worker, in one block. Rings of their own would each be a
// block of the C heap, which the heap gives back to the system at the pass's end and the next pass's
// workers fault in afresh, the calling thread unmapping them in between. One block of a megabyte or more
// comes from the system's pages, where the call's reuse scope keeps it, and a kept one serves it. The
// rings lie whole pages apart, so that the worker that clears a ring first touches its own ring's pages,
// but for a page it may share at either end; no ring reads past its own samples.
class RingBlock {
 public:
  RingBlock(int rings, size_t samples)
      : stride_((samples + kPageSamples - 1) / kPageSamples * kPageSamples),
        samples_(AllocateBuffer<int32_t>(size_t(rings) * stride_)) {}
  int32_t* Ring(int i) const { return samples_.get() + size_t(i) * stride_; }

 private:
  static constexpr size_t kPageSamples = 4096 / sizeof(int32_t);
  size_t stride_;
  Buffer<int32_t> samples_;
};

// The ring's rows that the windows of one output row reach, top first, found once for all its blocks.
struct WindowRows {
  WindowRows(const WindowRowRing& ring, int vFirst, int vLast, int y)
      : count(vLast - vFirst + 1), centre(y - vFirst), width(ring.width()) {
    for (int i = 0; i < count; ++i) {
      slots[i] = ring.Slot(vFirst + i);
      narrow[i] = ring.IsNarrow(vFirst + i);
      allNarrow = allNarrow && narrow[i];
    }
  }
  // Planes 0 to 2 the guides (in 16 bits where narrow), 3 on the sources.
  [[gnu::always_inline]] const int32_t* Row(int i, int plane) const { return slots[i] + size_t(plane) * width; }
  [[gnu::always_inline]] const int16_t* Narrow(int i, int plane) const {
    return reinterpret_cast<const int16_t*>(Row(i, plane));
  }

  int count, centre;
  size_t width;
  const int32_t* slots[kMostWindowRows] = {};
  bool narrow[kMostWindowRows] = {};
  bool allNarrow = true;
};

// ((2 sum) / n + 1) >> 1 in eight lanes, 0 where n is 0. The sums of 16-bit samples over at most 81
// neighbours stay below 2^24 in magnitude, so the double quotient truncates to the integer one: a quotient
// that is not whole lies at least 1/81 from the nearest integer, far beyond its rounding error.
[[gnu::always_inline]] inline I32x8 RoundedMeans(I32x8 sum, I32x8 n) {
  const I32x8 twice = 2 * sum, divisor = n > 0 ? n : I32x8{} + 1;
  const auto half = [](I32x8 v, int h) {
    const I32x4 part = h ? __builtin_shufflevector(v, v, 4, 5, 6, 7) : __builtin_shufflevector(v, v, 0, 1, 2, 3);
    return __builtin_convertvector(part, F64x4);
  };
  const I32x4 lo = __builtin_convertvector(half(twice, 0) / half(divisor, 0), I32x4);
  const I32x4 hi = __builtin_convertvector(half(twice, 1) / half(divisor, 1), I32x4);
  const I32x8 quotient = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
  return n > 0 ? (quotient + 1) >> 1 : I32x8{};
}

// Eight scaled guides of a ring row, held in 16 or 32 bits, as 32-bit lanes.
template <class T>
[[gnu::always_inline]] inline I32x8 LoadGuides(const T* p) {
  if constexpr (std::is_same_v<T, int16_t>)
    return lanes::LoadWide(p);
  else
    return Load<I32x8>(p);
}

// The taps of one window row for columns [x, x + 8), its guides held as T.
template <int kRadius, int kChannels, class T>
[[gnu::always_inline]] inline void AddRowTaps(const WindowRows& w, const T* const (&guides)[3], int i, int x,
                                              const I32x8 (&centre)[3], I32x8 threshold, I32x8& n, I32x8 (&sum)[3]) {
  const int32_t* source[3] = {};
  for (int k = 0; k < kChannels; ++k) source[k] = w.Row(i, 3 + k) + x;
  for (int dx = -kRadius; dx <= kRadius; ++dx) {
    const I32x8 d0 = (LoadGuides(guides[0] + x + dx) - centre[0]) >> 6;
    const I32x8 d1 = (LoadGuides(guides[1] + x + dx) - centre[1]) >> 6;
    const I32x8 d2 = (LoadGuides(guides[2] + x + dx) - centre[2]) >> 6;
    const I32x8 take = lanes::Magnitude(d0) + lanes::Magnitude(d1) + lanes::Magnitude(d2) <= threshold;
    n -= take;
    for (int k = 0; k < kChannels; ++k) sum[k] += take & Load<I32x8>(source[k] + dx);
  }
}

// Columns [x, x + 8) of row y in 32-bit lanes; every tap of the window lies inside the row.
template <int kRadius, int kChannels, class Context>
[[gnu::always_inline]] inline void FilterBlock(const Context& c, const WindowRows& w, int y, int x) {
  const auto centre = [&](int plane) {
    const int i = w.centre;
    return (w.narrow[i] ? LoadGuides(w.Narrow(i, plane) + x) : Load<I32x8>(w.Row(i, plane) + x)) - 32;
  };
  const I32x8 centres[3] = {centre(0), centre(1), centre(2)};
  const I32x8 threshold = I32x8{} + c.threshold;
  I32x8 n{}, sum[3] = {};
  for (int i = 0; i < w.count; ++i) {
    if (w.narrow[i]) {
      const int16_t* const guides[3] = {w.Narrow(i, 0), w.Narrow(i, 1), w.Narrow(i, 2)};
      AddRowTaps<kRadius, kChannels>(w, guides, i, x, centres, threshold, n, sum);
    } else {
      const int32_t* const guides[3] = {w.Row(i, 0), w.Row(i, 1), w.Row(i, 2)};
      AddRowTaps<kRadius, kChannels>(w, guides, i, x, centres, threshold, n, sum);
    }
  }
  for (int k = 0; k < kChannels; ++k) StoreOutput(c.outputs[size_t(k)].row(size_t(y)) + x, RoundedMeans(sum[k], n));
}

// Columns [x, x + 16) of row y, every row of the window holding its guides in 16 bits: the differences
// stay within +-32736 and their rounded sixty-fourths within +-512, so neither they nor the sum of three
// magnitudes (at most 1536) leave the lanes, and a threshold held to -1 .. 2047 decides as it stands.
// Which columns of the sixteen a tap reaches lie inside the row, for the blocks at its two ends: at the
// left end (columns 0 to 15) the lanes whose tap falls left of column 0 are out; in a block whose row
// ends `rightLimit` columns after its first, those whose tap falls at or past that end.
enum class RowEnd { kNone, kLeft, kRight };
template <int kRadius>
struct RowEndMasks {
  explicit RowEndMasks(int rightLimit) {
    for (int dx = -kRadius; dx <= kRadius; ++dx)
      for (int j = 0; j < kNarrowBlock; ++j) {
        left[dx + kRadius][j] = int16_t(-(j + dx >= 0));
        right[dx + kRadius][j] = int16_t(-(j + dx < rightLimit));
      }
  }
  I16x16 left[2 * kRadius + 1], right[2 * kRadius + 1];
};

template <int kRadius, int kChannels, RowEnd kEnd = RowEnd::kNone, class Context>
[[gnu::always_inline]] inline void FilterNarrowBlock(const Context& c, const WindowRows& w, int y, int x,
                                                     const RowEndMasks<kRadius>& ends) {
  const I16x16 c0 = Load<I16x16>(w.Narrow(w.centre, 0) + x) - 32;
  const I16x16 c1 = Load<I16x16>(w.Narrow(w.centre, 1) + x) - 32;
  const I16x16 c2 = Load<I16x16>(w.Narrow(w.centre, 2) + x) - 32;
  const I16x16 aboveThreshold = I16x16{} + int16_t(std::clamp(c.threshold, -1, 2047) + 1);
  const auto magnitude = [](I16x16 d) { return lanes::Max(d, -d); };
  I16x16 n{};
  I32x8 low[3] = {}, high[3] = {};
  for (int i = 0; i < w.count; ++i) {
    const int16_t* g0 = w.Narrow(i, 0) + x;
    const int16_t* g1 = w.Narrow(i, 1) + x;
    const int16_t* g2 = w.Narrow(i, 2) + x;
    const int32_t* source[3] = {};
    for (int k = 0; k < kChannels; ++k) source[k] = w.Row(i, 3 + k) + x;
    for (int dx = -kRadius; dx <= kRadius; ++dx) {
      // Wrapping, for the lanes past the row's ends, whose samples are any and which are left out.
      const I16x16 d0 = lanes::WrapSub16(Load<I16x16>(g0 + dx), c0) >> 6;
      const I16x16 d1 = lanes::WrapSub16(Load<I16x16>(g1 + dx), c1) >> 6;
      const I16x16 d2 = lanes::WrapSub16(Load<I16x16>(g2 + dx), c2) >> 6;
      I16x16 take = magnitude(d0) + magnitude(d1) + magnitude(d2) < aboveThreshold;
      if constexpr (kEnd == RowEnd::kLeft) take &= ends.left[dx + kRadius];
      if constexpr (kEnd == RowEnd::kRight) take &= ends.right[dx + kRadius];
      n -= take;
      const I32x8 takeLow = lanes::WidenLowHalf(take), takeHigh = lanes::WidenHighHalf(take);
      for (int k = 0; k < kChannels; ++k) {
        low[k] += takeLow & Load<I32x8>(source[k] + dx);
        high[k] += takeHigh & Load<I32x8>(source[k] + dx + kBlock);
      }
    }
  }
  const I32x8 nLow = lanes::WidenLowHalf(n), nHigh = lanes::WidenHighHalf(n);
  for (int k = 0; k < kChannels; ++k) {
    auto* out = c.outputs[size_t(k)].row(size_t(y)) + x;
    StoreOutput(out, RoundedMeans(low[k], nLow));
    StoreOutput(out + kBlock, RoundedMeans(high[k], nHigh));
  }
}

// Rows [first, end) through a thread's ring.
template <int kRadius, int kChannels, class Context>
[[gnu::always_inline]] inline void FilterRun(const Context& c, WindowRowRing& ring, int first, int end) {
  const int width = c.guides.width(), height = c.guides.height();
  // The 16-bit blocks of a row: the first, those whose taps all lie inside, then at most two that
  // reach past the row's end, the last one ending with the row (and overlapping the one before it,
  // whose columns it gives again).
  int middleEnd = kNarrowBlock;
  while (middleEnd + kNarrowBlock + kRadius <= width) middleEnd += kNarrowBlock;
  const RowEndMasks<kRadius> ends(kNarrowBlock), afterMiddle(width - middleEnd);
  int scaled = ring.FirstMissing(std::max(first - kRadius, 0));  // the next row to scale
  for (int y = first; y < end; ++y) {
    const int vFirst = std::max(y - kRadius, 0), vLast = std::min(y + kRadius, height - 1);
    for (; scaled <= vLast; ++scaled) ring.Fill(c, scaled);
    const WindowRows window(ring, vFirst, vLast, y);
    if (window.allNarrow && width >= kNarrowBlock + kRadius) {
      FilterNarrowBlock<kRadius, kChannels, RowEnd::kLeft>(c, window, y, 0, ends);
      for (int x = kNarrowBlock; x < middleEnd; x += kNarrowBlock)
        FilterNarrowBlock<kRadius, kChannels>(c, window, y, x, ends);
      if (middleEnd < width - kNarrowBlock)
        FilterNarrowBlock<kRadius, kChannels, RowEnd::kRight>(c, window, y, middleEnd, afterMiddle);
      if (middleEnd < width)
        FilterNarrowBlock<kRadius, kChannels, RowEnd::kRight>(c, window, y, width - kNarrowBlock, ends);
      continue;
    }
    int x = kRadius;
    for (; x + kBlock + kRadius <= width; x += kBlock) FilterBlock<kRadius, kChannels>(c, window, y, x);
    // The ring holds the sources' samples as they are read (signed chroma widened as signed).
    const auto ringRow = [&](int k, int v) { return window.Row(v - vFirst, 3 + k); };
    FilterSamplesOf<kChannels, false>(c, y, 0, std::min(kRadius, width), ringRow);
    FilterSamplesOf<kChannels, false>(c, y, std::max(x, kRadius), width, ringRow);
  }
}

// Rows [first, end) of one pass through a worker's ring, which holds that pass's shape: the one body of
// every way a pass's runs are shared, compiled once for each radius and source count.
using RunOfPass = void (*)(const PassContext&, WindowRowRing&, int first, int end);
template <int kRadius, int kChannels>
void FilterRunOf(const PassContext& c, WindowRowRing& ring, int first, int end) {
  Vectorised([&] { FilterRun<kRadius, kChannels>(c, ring, first, end); });
}

// Rows [first, end) of the pass's frame: the guides' rows, and the caller's rows around them.
[[gnu::always_inline]] inline RowRange FrameRows(const RowsAround* around, int height) {
  return around == nullptr ? RowRange{0, height} : RowRange{-around->above, height + around->below};
}

// The rows in runs taken by each worker as it is free, so that a thread held up delays only its own run;
// each worker takes a ring at its first run and keeps it across its runs. The rings, one for each worker
// that may take a run, are all allocated before the first output sample is written: a pass that runs
// out of memory leaves its outputs as they were. A pass with no rows asks for no rings.
template <int kRadius, int kChannels, class Context>
void FilterInRuns(const Context& c) {
  const int width = c.guides.width(), height = c.guides.height();
  const RowRange frame = FrameRows(c.around, height);
  if (frame.first >= frame.end) return;
  // A run that does not go on from its worker's last one makes the 2R rows above it again (where the
  // sources are made rather than read, their making too), so each worker takes a band of runs in order.
  const SharedRuns runs = SharedRuns::OrCaller(frame.first, frame.end, size_t(width), kBandRunRows).InBands();
  const int runCount = (frame.end - frame.first + runs.run - 1) / runs.run;
  // The pool is held until the runs end, so that they share it among the workers the rings were counted for.
  const auto pool = CRVTThread::GetInstance();
  const int ringCount = runCount > 1 ? std::min(pool->threadCount(), runCount) : runCount;
  const RingShape shape{kRadius, width, height, kChannels};
  const RingBlock block(ringCount, shape.Samples());
  std::vector<WindowRowRing> rings;
  rings.reserve(size_t(ringCount));
  for (int i = 0; i < ringCount; ++i) rings.emplace_back(block.Ring(i), shape, c.made, c.madeGuides);
  std::atomic<size_t> taken{0};
  const auto make = [&] {
    WindowRowRing* ring = &rings.at(taken.fetch_add(1));
    ring->Clear();
    return ring;
  };
  ForEachRun(runs, make, [&](WindowRowRing* ring, int first, int end) {
    const int inside = std::max(first, 0), insideEnd = std::min(end, height);
    if (inside < insideEnd) FilterRunOf<kRadius, kChannels>(c, *ring, inside, insideEnd);
    if (c.around != nullptr) c.around->write(first, end);
  });
}

template <int kChannels, class Context>
void FilterInRunsFor(const Context& c) {
  switch (c.radius) {
    case 1:
      return FilterInRuns<1, kChannels>(c);
    case 2:
      return FilterInRuns<2, kChannels>(c);
    case 3:
      return FilterInRuns<3, kChannels>(c);
    default:
      return FilterInRuns<4, kChannels>(c);
  }
}

bool LanesHold(int scale0, int scale12) {
  return std::abs(scale0) <= kLargestLaneScale && std::abs(scale12) <= kLargestLaneScale;
}

template <int kChannels, class Context>
void FilterRows(const Context& c, bool plain) {
  if (plain || !LanesHold(c.scale0, c.scale12)) {
    const int height = c.guides.height();
    const RowRange frame = FrameRows(c.around, height);
    ParallelFor(frame.first, frame.end, [&](int y) {
      if (y >= 0 && y < height) FilterSamples<kChannels>(c, y, 0, c.guides.width());
      if (c.around != nullptr) c.around->write(y, y + 1);
    });
    return;
  }
  FilterInRunsFor<kChannels>(c);
}

template <class Context>
void RunPass(const Context& c, bool plain) {
  switch (c.channels) {
    case 1:
      return FilterRows<1>(c, plain);
    case 2:
      return FilterRows<2>(c, plain);
    default:
      return FilterRows<3>(c, plain);
  }
}

PassContext ContextOf(const GuideViews& guides, const AsfPass& pass, int channels) {
  return {guides, {}, {}, AsfRadius(pass.radiusCode), pass.guideScale0, pass.guideScale12, pass.threshold, channels};
}

template <int kRadius>
constexpr std::array<RunOfPass, 3> kRunsOfRadius = {FilterRunOf<kRadius, 1>, FilterRunOf<kRadius, 2>,
                                                    FilterRunOf<kRadius, 3>};
// By radius - 1, then channels - 1.
constexpr std::array<std::array<RunOfPass, 3>, 4> kRunsOf = {kRunsOfRadius<1>, kRunsOfRadius<2>, kRunsOfRadius<3>,
                                                             kRunsOfRadius<4>};

// Passes of which none reads another's outputs, in one loop: the rows of each in runs, and the runs of all
// of them taken by the workers in turn, the passes' order first. Small levels' passes, each too short to
// keep eight workers busy past their wake-up, so share one loop, and a pass too small for the pool on its
// own goes out with the others. A worker keeps one ring, made for the largest pass and shaped for each pass
// as it comes to its runs; a run's rows are the same whichever ring makes them. Passes whose scales are
// past the lanes' go one by one in the per-sample form.
void FilterTogether(std::span<const PassContext> passes) {
  RunsOfPasses runs(kRunRows);
  size_t ringSamples = 0;
  for (size_t i = 0; i < passes.size(); ++i) {
    const PassContext& c = passes[i];
    if (!LanesHold(c.scale0, c.scale12)) {
      RunPass(c, true);
      continue;
    }
    const int width = c.guides.width();
    ringSamples = std::max(ringSamples, RingShape{c.radius, width, c.guides.height(), c.channels}.Samples());
    runs.Add(i, width, c.guides.height());
  }
  if (runs.empty()) return;
  const int runCount = runs.count();
  const SharedRuns shared = runs.Shared();
  const auto pool = CRVTThread::GetInstance();  // held until the runs end, as the rings were counted for it
  struct Worker {
    WindowRowRing* ring;
    size_t pass = SIZE_MAX;  // the pass the ring is shaped for
  };
  const int ringCount = runCount > 1 && shared.run == 1 ? std::min(pool->threadCount(), runCount) : 1;
  const RingBlock block(ringCount, ringSamples);
  std::vector<WindowRowRing> rings;
  rings.reserve(size_t(ringCount));
  for (int i = 0; i < ringCount; ++i) rings.emplace_back(block.Ring(i), ringSamples);
  std::atomic<size_t> taken{0};
  const auto make = [&] {
    Worker worker{&rings.at(taken.fetch_add(1))};
    worker.ring->Clear();
    return worker;
  };
  ForEachRun(shared, make, [&](Worker& worker, int first, int end) {
    for (int k = first; k < end; ++k) {
      const RunsOfPasses::Run& run = runs[k];
      const PassContext& c = passes[run.pass];
      if (worker.pass != run.pass) {
        worker.ring->Reshape({c.radius, c.guides.width(), c.guides.height(), c.channels});
        worker.pass = run.pass;
      }
      kRunsOf[size_t(c.radius - 1)][size_t(c.channels - 1)](c, *worker.ring, run.first, run.end);
    }
  });
}

void RunPassOn(const GuideViews& guides, std::span<const PlaneView<const uint16_t>> sources,
               std::span<const PlaneView<uint16_t>> outputs, const AsfPass& pass, bool plain,
               const RowsAround* around = nullptr) {
  auto context = ContextOf(guides, pass, int(sources.size()));
  context.around = around;
  for (size_t k = 0; k < sources.size(); ++k) {
    context.sources[k] = sources[k];
    context.outputs[k] = outputs[k];
  }
  RunPass(context, plain);
}

}  // namespace

void RunGuidedPass(const GuideViews& guides, std::span<const PlaneView<const uint16_t>> sources,
                   std::span<const PlaneView<uint16_t>> outputs, const AsfPass& pass) {
  RunPassOn(guides, sources, outputs, pass, false);
}

namespace {

// The sources made a row at a time through the workers' rings. The per-sample form, taken where the
// scales are too large for the lanes, reads whole planes: there the rows are made into planes first.
// Guides made a row at a time (madeGuides, with views of their size and no samples) go into the rings
// too where every row of them is sure to keep its scaled guides in 16 bits and the rows are long enough
// for the sixteen-column blocks; otherwise they are made into planes first.
void RunMadePass(const GuideViews& guides, const MadeRows& sources, std::span<const PlaneView<uint16_t>> outputs,
                 const AsfPass& pass, const RowsAround* around, const SetRows* madeGuides = nullptr) {
  const size_t count = size_t(sources.planes);
  if (madeGuides != nullptr) {
    const int m = madeGuides->chromaMagnitude();
    const bool inRings = LanesHold(pass.guideScale0, pass.guideScale12) &&
                         FitNarrow(madeGuides->lumaHigh(), -m, m, pass.guideScale0, pass.guideScale12) &&
                         guides.width() >= kNarrowBlock + AsfRadius(pass.radiusCode);
    if (!inRings) {
      FaceSet whole = AllocateFaceSet(guides.width(), guides.height(), true);
      ParallelFor(0, whole.height, [&](int v) {
        madeGuides->Make(v, 0, whole.width, whole.p0.row(v), whole.p1.row(v), whole.p2.row(v));
      });
      return RunMadePass(Guides(whole), sources, outputs, pass, around);
    }
    auto context = ContextOf(guides, pass, int(count));
    context.around = around;
    context.made = &sources;
    context.madeGuides = madeGuides;
    for (size_t k = 0; k < count; ++k) context.outputs[k] = outputs[k];
    return RunPass(context, false);
  }
  if (!LanesHold(pass.guideScale0, pass.guideScale12)) {
    std::array<Plane<uint16_t>, 3> planes;
    std::array<PlaneView<const uint16_t>, 3> views;
    std::array<uint16_t*, 3> rows{};
    for (size_t k = 0; k < count; ++k) {
      planes[k] = Plane<uint16_t>::Create(size_t(guides.width()), size_t(guides.height()));
      views[k] = planes[k].view();
    }
    const std::unique_ptr<RowMaker> maker = sources.newMaker();
    for (int v = 0; v < guides.height(); ++v) {
      for (size_t k = 0; k < count; ++k) rows[k] = planes[k].row(size_t(v));
      maker->Make(v, {rows.data(), count});
    }
    return RunPassOn(guides, {views.data(), count}, outputs, pass, false, around);
  }
  auto context = ContextOf(guides, pass, int(count));
  context.around = around;
  context.made = &sources;
  for (size_t k = 0; k < count; ++k) context.outputs[k] = outputs[k];
  RunPass(context, false);
}

}  // namespace

void RunGuidedPass(const GuideViews& guides, const MadeRows& sources, std::span<const PlaneView<uint16_t>> outputs,
                   const AsfPass& pass) {
  RunMadePass(guides, sources, outputs, pass, nullptr);
}

void RunGuidedPassInFrame(const GuideViews& guides, const MadeRows& sources,
                          std::span<const PlaneView<uint16_t>> outputs, const AsfPass& pass, const RowsAround& around) {
  RunMadePass(guides, sources, outputs, pass, &around);
}

void RunGuidedPassOnMadeGuides(const SetRows& guides, const MadeRows& sources,
                               std::span<const PlaneView<uint16_t>> outputs, const AsfPass& pass,
                               const RowsAround* around) {
  const int width = guides.width(), height = guides.height();
  const GuideViews sized{{nullptr, size_t(width), size_t(height), width}, {}, {}};
  RunMadePass(sized, sources, outputs, pass, around, &guides);
}

void RunGuidedPassPlain(const GuideViews& guides, std::span<const PlaneView<const uint16_t>> sources,
                        std::span<const PlaneView<uint16_t>> outputs, const AsfPass& pass) {
  RunPassOn(guides, sources, outputs, pass, true);
}

namespace {

// A set's signed samples as the bits of unsigned ones.
PlaneView<const uint16_t> SampleBits(const Plane<int16_t>& plane) {
  return {reinterpret_cast<const uint16_t*>(plane.view().data()), plane.width(), plane.height(), plane.stride()};
}
PlaneView<uint16_t> SampleBits(Plane<int16_t>& plane) {
  return {reinterpret_cast<uint16_t*>(plane.view().data()), plane.width(), plane.height(), plane.stride()};
}

}  // namespace

void SmoothFaceSets(std::span<const FaceSetChain> chains, std::span<FaceSet> results) {
  size_t steps = 0;
  for (const FaceSetChain& chain : chains) steps = std::max(steps, chain.passes.size());
  // Each step's outputs, and the sets they were made from until the step after has read them.
  std::vector<FaceSet> made(chains.size());
  std::vector<PassContext> passes;
  passes.reserve(chains.size());
  for (size_t step = 0; step < steps; ++step) {
    std::vector<FaceSet> to(chains.size());
    passes.clear();
    for (size_t i = 0; i < chains.size(); ++i) {
      const FaceSetChain& chain = chains[i];
      if (step >= chain.passes.size()) continue;
      const FaceSet& from = step == 0 ? *chain.source : made[i];
      to[i] = AllocateFaceSet(chain.guides.width(), chain.guides.height(), chain.chroma);  // every sample written
      PassContext context = ContextOf(chain.guides, chain.passes[step], chain.chroma ? 3 : 1);
      if (chain.chroma) {
        context.sources = {from.p0.view(), SampleBits(from.p1), SampleBits(from.p2)};
        context.outputs = {to[i].p0.view(), SampleBits(to[i].p1), SampleBits(to[i].p2)};
        context.signedChroma = true;
      } else {
        context.sources[0] = from.p0.view();
        context.outputs[0] = to[i].p0.view();
      }
      passes.push_back(context);
    }
    FilterTogether(passes);
    for (size_t i = 0; i < chains.size(); ++i)
      if (step < chains[i].passes.size()) made[i] = std::move(to[i]);
  }
  for (size_t i = 0; i < chains.size(); ++i) {
    const FaceSetChain& chain = chains[i];
    if (!chain.passes.empty()) {
      results[i] = std::move(made[i]);
      continue;
    }
    results[i] = AllocateFaceSet(chain.guides.width(), chain.guides.height(), chain.chroma);
    CopyPlane(chain.source->p0.view(), results[i].p0.view());
    if (chain.chroma)
      CopyPlane(chain.source->p1.view(), results[i].p1.view()),
          CopyPlane(chain.source->p2.view(), results[i].p2.view());
  }
}

FaceSet SmoothFaceSet(const GuideViews& guides, const FaceSet& source, bool chroma, std::span<const AsfPass> passes) {
  FaceSet result;
  const FaceSetChain chain{guides, &source, chroma, passes};
  SmoothFaceSets({&chain, 1}, {&result, 1});
  return result;
}

}  // namespace xel::facerelighting
