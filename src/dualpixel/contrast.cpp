// The contrast map says how much fine horizontal structure a pixel has and how well the two halves agree
// about it: each plane goes through one contrast operator (smooth, horizontal band-pass over seven rows,
// relative to the local level, box mean, squared), and the three results are combined inside the masks.
//
// The operator runs row by row: each thread of the pool keeps, per plane, rings of the few rows that the
// next contrast row reads at every step of the chain, and writes map rows as it goes. No step makes a
// whole plane, and every value is the sum, in the same order, that a plane-at-a-time pass would take.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/cpu.h"
#include "core/lanes.h"
#include "dualpixel/row_kernels.h"
#include "dualpixel/stage.h"

namespace xel::dualpixel {
namespace {

constexpr int kBandTaps = 7;
constexpr int kBandReach = kBandTaps / 2;

// A band row's sum relative to the local level, |sum| / max(level, ymin), in place; the same in lanes of four
// columns.
struct RelativeToLevel {
  const float* level;
  double ymin;

  [[gnu::always_inline]] void operator()(double& sum, int x) const {
    sum = std::fabs(sum) / std::max<double>(level[x], ymin);
  }
  [[gnu::always_inline]] void operator()(lanes::F64x4& sum, int x) const {
    const lanes::F64x4 low = lanes::SplatDouble(ymin);
    lanes::F64x4 l;
    LoadLanes<double>(l, level + x);
    sum = lanes::Fabs(sum) / (l < low ? low : l);
  }
};

// A contrast value clipped and squared in place: v * v with v = 0 where the level is below ymin, else
// c / maxcon held to at most 1. In lanes: the compiler leaves a division under a condition as it stands.
struct ClipAndSquare {
  const float* level;
  double ymin, maxcon;

  [[gnu::always_inline]] void operator()(double& c, int x) const {
    const double v = level[x] < ymin ? 0.0 : std::min(c / maxcon, 1.0);
    c = v * v;
  }
  [[gnu::always_inline]] void operator()(lanes::F64x4& c, int x) const {
    using lanes::F64x4;
    const F64x4 one = lanes::SplatDouble(1.0), zero = {}, low = lanes::SplatDouble(ymin);
    const F64x4 q = c / maxcon;
    const F64x4 held = one < q ? one : q;
    F64x4 l;
    LoadLanes<double>(l, level + x);
    const F64x4 v = l < low ? zero : held;
    c = v * v;
  }
};

// finish(row[x], x) for first <= x < end, four columns at a time: the columns that no row sum reaches.
template <class Finish>
[[gnu::always_inline]] inline void FinishRow(double* row, int first, int end, Finish finish) {
  int x = first;
  for (; x + 4 <= end; x += 4) {
    lanes::F64x4 v = lanes::Load<lanes::F64x4>(row + x);
    finish(v, x);
    lanes::Store(row + x, v);
  }
  for (; x < end; ++x) finish(row[x], x);
}

// A map row: 255 f (1 - |a - b|) held to 0 .. 255 and truncated where all three masks are set, else 0.
// In lanes: the compiler leaves the masked conversion to bytes as it stands.
void CombineRow(const double* f, const double* a, const double* b, const uint8_t* const m[3], uint8_t* o, int w) {
  using lanes::F64x4;
  const F64x4 top = lanes::SplatDouble(255.0), one = lanes::SplatDouble(1.0), zero = {};
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    lanes::I32x4 value[2];
    for (int h = 0; h < 2; ++h) {
      const int at = x + 4 * h;
      F64x4 v = top * lanes::Load<F64x4>(f + at) *
                (one - lanes::Fabs(lanes::Load<F64x4>(a + at) - lanes::Load<F64x4>(b + at)));
      v = v < zero ? zero : top < v ? top : v;
      value[h] = lanes::ToInt(v);
    }
    const lanes::I32x8 all = __builtin_shufflevector(value[0], value[1], 0, 1, 2, 3, 4, 5, 6, 7);
    const lanes::I32x8 set = lanes::LoadBytes<lanes::I32x8>(m[0] + x) & lanes::LoadBytes<lanes::I32x8>(m[1] + x) &
                             lanes::LoadBytes<lanes::I32x8>(m[2] + x);
    lanes::StoreBytes(o + x, set != 0 ? all : lanes::I32x8{});
  }
  for (; x < w; ++x) {
    const double v = std::clamp(255 * f[x] * (1 - std::fabs(a[x] - b[x])), 0.0, 255.0);
    o[x] = m[0][x] && m[1][x] && m[2][x] ? static_cast<uint8_t>(v) : 0;
  }
}

// Rows of one plane's contrast from 0 to 1, made in increasing order; scale brings a half to the full
// sum's range.
class ContrastRows {
 public:
  ContrastRows(const DualPixelPlane& plane, const DualPixelMapParams& mp, int scale)
      : data_(plane.data),
        mp_(mp),
        scale_(scale),
        width_(plane.width()),
        height_(plane.height()),
        mean_(mp.contrastLpf),
        meanFits_(mean_.Fits(width_, height_)),
        reach_(meanFits_ ? mean_.reach : 0),
        smoothed_(width_ >= 3 && height_ >= 3),
        banded_(width_ >= kBandTaps && height_ >= kBandTaps),
        level_(Ring<float>(reach_ + kBandReach + 1)),
        across_(Ring<double>(kBandTaps)),
        band_(Ring<double>(reach_ + 1)),
        box_(Ring<double>(2 * reach_ + 1)),
        out_(AllocateBuffer<double>(static_cast<size_t>(width_))),
        boxRows_(static_cast<size_t>(mean_.Taps())) {}

  // Contrast row y; y never falls from one call to the next. After a jump down the rows the rings' rows that
  // the new row reads as well are kept, the others made. Each band row is made as soon as the level and
  // band-pass rows it reads are, and its mean at once, so that each ring holds only the rows its readers
  // still need and a thread's rows stay in its own caches.
  const double* Row(int y) {
    Advance(bandNext_, std::min(y + reach_, height_ - 1), y - reach_, [&](int row) {
      Advance(levelNext_, std::min(row + kBandReach, height_ - 1), row - kBandReach, [&](int level) {
        MakeLevel(level);
        if (banded_) MakeAcross(level);
      });
      MakeBand(row);
      if (meanFits_) MakeBox(row);
    });
    MakeContrast(y);
    return out_.get();
  }

 private:
  // Makes rows next .. last (from `from` on a first call or after a jump) and leaves next past them.
  template <class Make>
  static void Advance(int& next, int last, int from, Make make) {
    next = std::max(next, std::max(from, 0));
    for (; next <= last; ++next) make(next);
  }
  // A ring of the given number of rows of the plane's width.
  template <class T>
  Plane<T> Ring(int rows) const {
    return Plane<T>::Create(static_cast<size_t>(width_), static_cast<size_t>(rows));
  }
  template <class T>
  static T* RingRow(Plane<T>& ring, int row) {
    return ring.row(static_cast<size_t>(row % static_cast<int>(ring.height())));
  }

  // Columns 1 .. w - 2 of the binomial of three rows of samples, each first scaled to 16 bits.
  template <int kScale>
  static void SmoothRow(const int16_t* const rows[3], float* o, int w) {
    const auto at = [](const int16_t* in, int x) -> int32_t { return static_cast<int16_t>(in[x] * kScale); };
    for (int x = 1; x < w - 1; ++x) {
      const int32_t sum = at(rows[0], x - 1) + 2 * at(rows[0], x) + at(rows[0], x + 1) +
                          2 * (at(rows[1], x - 1) + 2 * at(rows[1], x) + at(rows[1], x + 1)) + at(rows[2], x - 1) +
                          2 * at(rows[2], x) + at(rows[2], x + 1);
      o[x] = static_cast<float>(sum) / 16.0f;
    }
  }

  // The 3 x 3 binomial (1 2 1) / 16 of the (scaled) samples; the outermost ring is 0.
  void MakeLevel(int row) {
    float* o = RingRow(level_, row);
    if (!smoothed_ || row == 0 || row == height_ - 1) {
      std::fill_n(o, width_, 0.0f);
      return;
    }
    const int16_t* rows[3] = {data_.row(row - 1), data_.row(row), data_.row(row + 1)};
    if (scale_ == 1)
      Vectorised([&] { SmoothRow<1>(rows, o, width_); });
    else
      Vectorised([&] { SmoothRow<2>(rows, o, width_); });
    o[0] = 0.0f;
    o[width_ - 1] = 0.0f;
  }

  // The seven-tap horizontal band-pass of a level row, at columns three or more from each edge. Taps of 0
  // at either end are left out: their terms are 0 of either sign (the levels are finite), and a sum that
  // starts from +0 never becomes -0, so adding them changes no sum.
  void MakeAcross(int row) {
    const float* src = RingRow(level_, row);
    double* dst = RingRow(across_, row);
    const double* taps = mp_.contrastBpf;
    int first = 0, end = kBandTaps;
    while (first < end && taps[first] == 0) ++first;
    while (end > first && taps[end - 1] == 0) --end;
    const int w = width_;
    Vectorised([&] {
      FilterRow(src, dst, kBandReach, w - kBandReach, kBandReach - first, end - first,
                [taps, first](int j) { return taps[j + first]; });
    });
  }

  // The band-pass summed over seven rows, relative to the local level; 0 on the three rows and columns
  // next to each edge, before that division.
  void MakeBand(int row) {
    double* out = RingRow(band_, row);
    const int w = width_;
    const RelativeToLevel relative{RingRow(level_, row), static_cast<double>(mp_.contrastYmin)};
    if (!banded_ || row < kBandReach || row >= height_ - kBandReach) {
      std::fill_n(out, w, 0.0);
      Vectorised([&] { FinishRow(out, 0, w, relative); });
      return;
    }
    std::fill_n(out, kBandReach, 0.0);
    std::fill_n(out + w - kBandReach, kBandReach, 0.0);
    const double* across[kBandTaps];
    for (int i = 0; i < kBandTaps; ++i) across[i] = RingRow(across_, row - kBandReach + i);
    Vectorised([&] {
      SumRows(across, kBandTaps, out, kBandReach, w - kBandReach, relative);
      FinishRow(out, 0, kBandReach, relative);
      FinishRow(out, w - kBandReach, w, relative);
    });
  }

  // The box mean's part of a band row, at the columns its reach or more from each edge.
  void MakeBox(int row) { HorizontalMeanRow(RingRow(band_, row), RingRow(box_, row), width_, mean_); }

  // The box mean of the band rows where it reaches, the band itself elsewhere; then clipped and squared.
  void MakeContrast(int y) {
    double* c = out_.get();
    const double* band = RingRow(band_, y);
    const int w = width_, r = mean_.reach, k = mean_.Taps();
    const ClipAndSquare clip{RingRow(level_, y), static_cast<double>(mp_.contrastYmin), mp_.contrastMaxcon};
    if (!meanFits_ || y < r || y >= height_ - r) {
      std::copy_n(band, w, c);
      Vectorised([&] { FinishRow(c, 0, w, clip); });
      return;
    }
    std::copy_n(band, r, c);
    std::copy(band + w - r, band + w, c + w - r);
    for (int i = 0; i < k; ++i) boxRows_[static_cast<size_t>(i)] = RingRow(box_, y - r + i);
    Vectorised([&] {
      SumRows(boxRows_.data(), k, c, r, w - r, clip);
      FinishRow(c, 0, r, clip);
      FinishRow(c, w - r, w, clip);
    });
  }

  PlaneView<const int16_t> data_;
  const DualPixelMapParams& mp_;
  const int scale_, width_, height_;
  const BoxMean mean_;
  const bool meanFits_;
  const int reach_;  // rows the mean reaches above and below a contrast row
  const bool smoothed_, banded_;
  Plane<float> level_;
  Plane<double> across_, band_, box_;
  Buffer<double> out_;
  std::vector<const double*> boxRows_;  // the box rows that the current contrast row adds
  int levelNext_ = 0, bandNext_ = 0;
};

// Row y of the plane's threshold mask, a byte a sample: the one the plane already holds, or data below the
// phase's level.
const uint8_t* MaskRow(const DualPixelPlane& plane, int y, uint8_t* scratch) {
  if (!plane.mask.empty()) {
    UnpackMaskRow(plane.mask.row(static_cast<size_t>(y)), scratch, plane.width());
    return scratch;
  }
  const int16_t* in = plane.data.row(y);
  const auto even = static_cast<int16_t>(plane.params.cmax[plane.Phase(0, y)]);
  const auto odd = static_cast<int16_t>(plane.params.cmax[plane.Phase(1, y)]);
  ThresholdRow(in, scratch, plane.width(), even, odd);
  return scratch;
}

// The host's progress for the map counts the rows of four strips of the rectangle, a quarter of its height
// each (the last taking what is left), that reach 32 rows into their neighbours: rows where strips overlap
// count once for each strip that holds them. A rectangle of fewer than four times 32 rows is one strip.
class StripRowCount {
 public:
  explicit StripRowCount(int height) {
    const int q = height / kStrips;
    if (q < kOverlap) {
      spans_[0] = {0, height};
      count_ = 1;
      return;
    }
    for (int s = 0; s < kStrips; ++s)
      spans_[s] = {std::max(s * q - kOverlap, 0), s == kStrips - 1 ? height : (s + 1) * q + kOverlap};
    count_ = kStrips;
  }

  // Strips that hold row y.
  int Of(int y) const {
    int n = 0;
    for (int s = 0; s < count_; ++s) n += y >= spans_[s].first && y < spans_[s].end ? 1 : 0;
    return n;
  }

 private:
  static constexpr int kStrips = 4, kOverlap = 32;
  RowRange spans_[kStrips]{};
  int count_ = 0;
};

}  // namespace

void BuildContrastMap(DualPixelStage& stage, CXel4PartProgress* progress, PlaneView<uint8_t> out) {
  const DualPixelPlane* planes[3] = {&stage.planeFull, &stage.planeA, &stage.planeB};
  const int width = stage.planeFull.width();
  const StripRowCount strips(stage.planeFull.height());
  // A thread's rings and mask rows, kept over every run it takes.
  struct Share {
    ContrastRows full, a, b;
    Buffer<uint8_t> masks;
  };
  const auto makeShare = [&] {
    return Share{ContrastRows(stage.planeFull, stage.mapParams, 1), ContrastRows(stage.planeA, stage.mapParams, 2),
                 ContrastRows(stage.planeB, stage.mapParams, 2),
                 AllocateBuffer<uint8_t>(static_cast<size_t>(width) * 3)};
  };
  // Each run steps the reporter after each of its map rows, once for every strip that holds the row, and
  // its thread leaves its rows at the first step the host refuses. The host sees as many calls, with the
  // same rising positions, as when the strips run one after the other; only which rows lie behind each call
  // differs, as it does between any two runs on the pool. Each run's rings make the rows it reads above its
  // first (seven rows of levels and of band-passes, four of bands and of their means, for each plane), unless
  // its thread's last run ended where it begins; so the runs shrink as the rows left do, long ones first and
  // runs of kRunRows at the end, where short runs keep threads that fall behind from holding up the map's end.
  constexpr int kRunRows = 64;
  static_cast<void>(ForEachRunUntil(
      SharedRuns{0, stage.planeFull.height(), kRunRows, true}, makeShare, [&](Share& share, int first, int end) {
        for (int y = first; y < end; ++y) {
          const double* f = share.full.Row(y);
          const double* cA = share.a.Row(y);
          const double* cB = share.b.Row(y);
          const uint8_t* m[3];
          for (int i = 0; i < 3; ++i)
            m[i] = MaskRow(*planes[i], y, share.masks.get() + static_cast<ptrdiff_t>(i) * width);
          uint8_t* o = out.row(static_cast<size_t>(y));
          Vectorised([&] { CombineRow(f, cA, cB, m, o, width); });
          for (int n = strips.Of(y); n > 0; --n)
            if (!IsOk(ProgressStepThunk(progress, 1.0))) return false;
        }
        return true;
      }));
}

}  // namespace xel::dualpixel
