// The contrast map says how much fine horizontal structure a pixel has and how well the two halves agree
// about it: each plane goes through one contrast operator (smooth, horizontal band-pass over seven rows,
// relative to the local level, box mean, squared), and the three results are combined inside the masks.
//
// The operator runs row by row over column spans of the picture: each thread of the pool keeps, per plane and
// span, rings of the few rows that the next contrast row reads at every step of the chain, and writes map rows
// as it goes, a few at a time. No step makes a whole plane, and every value is the sum, in the same order,
// that a plane-at-a-time pass would take.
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

// Columns [first, end) of a row.
struct Columns {
  int first, end;
  int count() const { return end - first; }
};

// Rows of one plane's contrast from 0 to 1 over a span of its columns, in any order and most cheaply in
// increasing order; scale brings a half to the full sum's range. The rings hold the span and the columns that
// its contrast reads beyond it (the band-pass's reach and the mean's), and the steps near the picture's edges
// follow the picture's edges, not the span's, so that each value is the one a row of the whole width has.
class ContrastRows {
 public:
  ContrastRows(const DualPixelPlane& plane, const DualPixelMapParams& mp, int scale, Columns span)
      : data_(plane.data),
        mp_(mp),
        scale_(scale),
        width_(plane.width()),
        height_(plane.height()),
        mean_(mp.contrastLpf),
        meanFits_(mean_.Fits(width_, height_)),
        reach_(meanFits_ ? mean_.reach() : 0),
        smoothed_(width_ >= 3 && height_ >= 3),
        banded_(width_ >= kBandTaps && height_ >= kBandTaps),
        span_(span),
        ring_{std::max(span.first - kBandReach - mean_.reach(), 0),
              std::min(span.end + kBandReach + mean_.reach(), width_)},
        level_(Ring<float>(reach_ + kBandReach + 1)),
        across_(Ring<double>(kBandTaps)),
        band_(Ring<double>(reach_ + 1)),
        box_(Ring<double>(2 * reach_ + 1)),
        boxRows_(static_cast<size_t>(mean_.Taps())) {}

  // The span's columns of contrast row y, written to out. After a jump down the rows the rings' rows that the
  // new row reads as well are kept, the others made; after a jump up every row it reads is made afresh. Each
  // band row is made as soon as the level and band-pass rows it reads are, and its mean at once, so that each
  // ring holds only the rows its readers still need and a thread's rows stay in its own caches.
  void Row(int y, double* out) {
    if (y < contrastNext_) levelNext_ = bandNext_ = 0;
    contrastNext_ = y + 1;
    Advance(bandNext_, std::min(y + reach_, height_ - 1), y - reach_, [&](int row) {
      Advance(levelNext_, std::min(row + kBandReach, height_ - 1), row - kBandReach, [&](int level) {
        MakeLevel(level);
        if (banded_) MakeAcross(level);
      });
      MakeBand(row);
      if (meanFits_) MakeBox(row);
    });
    MakeContrast(y, out);
  }

 private:
  // Makes rows next .. last (from `from` on a first call or after a jump) and leaves next past them.
  template <class Make>
  static void Advance(int& next, int last, int from, Make make) {
    next = std::max(next, std::max(from, 0));
    for (; next <= last; ++next) make(next);
  }
  // A ring of the given number of rows of the ring's columns over the picture's rows; column 0 of a ring row
  // is the picture's column ring_.first.
  template <class T>
  OwnRowRing<T> Ring(int rows) const {
    return OwnRowRing<T>(static_cast<size_t>(ring_.count()), static_cast<size_t>(height_), static_cast<size_t>(rows));
  }
  // Whether the ring reaches the picture's left or right edge.
  bool AtLeft() const { return ring_.first == 0; }
  bool AtRight() const { return ring_.end == width_; }

  // The 3 x 3 binomial (1 2 1) / 16 of the (scaled) samples; the picture's outermost ring is 0.
  void MakeLevel(int row) {
    float* o = level_.row(row);
    const int n = ring_.count();
    if (!smoothed_ || row == 0 || row == height_ - 1) {
      std::fill_n(o, n, 0.0f);
      return;
    }
    const auto at = [&](int r) { return data_.row(r) + ring_.first; };
    const int16_t* rows[3] = {at(row - 1), at(row), at(row + 1)};
    const int first = AtLeft() ? 1 : 0, end = AtRight() ? n - 1 : n;
    if (scale_ == 1)
      Vectorised([&] { BinomialRow<1>(rows, o, first, end); });
    else
      Vectorised([&] { BinomialRow<2>(rows, o, first, end); });
    if (AtLeft()) o[0] = 0.0f;
    if (AtRight()) o[n - 1] = 0.0f;
  }

  // The seven-tap horizontal band-pass of a level row, at the ring's columns three or more from each of its
  // ends. Taps of 0 at either end are left out: their terms are 0 of either sign (the levels are finite), and
  // a sum that starts from +0 never becomes -0, so adding them changes no sum.
  void MakeAcross(int row) {
    const float* src = level_.row(row);
    double* dst = across_.row(row);
    const double* taps = mp_.contrastBpf;
    int firstTap = 0, endTap = kBandTaps;
    while (firstTap < endTap && taps[firstTap] == 0) ++firstTap;
    while (endTap > firstTap && taps[endTap - 1] == 0) --endTap;
    const int n = ring_.count();
    Vectorised([&] {
      FilterRow(src, dst, kBandReach, n - kBandReach, kBandReach - firstTap, endTap - firstTap,
                [taps, firstTap](int j) { return taps[j + firstTap]; });
    });
  }

  // The band-pass summed over seven rows, relative to the local level; 0 on the three rows and columns next
  // to each edge of the picture, before that division. The three columns at an end of the ring inside the
  // picture are left as they are: no mean that the span takes reads them.
  void MakeBand(int row) {
    double* out = band_.row(row);
    const int n = ring_.count();
    const RelativeToLevel relative{level_.row(row), static_cast<double>(mp_.contrastYmin)};
    if (!banded_ || row < kBandReach || row >= height_ - kBandReach) {
      std::fill_n(out, n, 0.0);
      Vectorised([&] { FinishRow(out, 0, n, relative); });
      return;
    }
    if (AtLeft()) std::fill_n(out, kBandReach, 0.0);
    if (AtRight()) std::fill_n(out + n - kBandReach, kBandReach, 0.0);
    const double* across[kBandTaps];
    for (int i = 0; i < kBandTaps; ++i) across[i] = across_.row(row - kBandReach + i);
    Vectorised([&] {
      SumRows(across, kBandTaps, out, kBandReach, n - kBandReach, relative);
      if (AtLeft()) FinishRow(out, 0, kBandReach, relative);
      if (AtRight()) FinishRow(out, n - kBandReach, n, relative);
    });
  }

  // The box mean's part of a band row, at the columns whose whole row of neighbours the band holds: the mean's
  // reach or more from each edge of the picture and from each end of the band's columns, which stop the
  // band-pass's reach short of a ring's end inside the picture.
  void MakeBox(int row) {
    const int n = ring_.count(), inside = mean_.reach() + kBandReach;
    HorizontalMeanRow(band_.row(row), box_.row(row), AtLeft() ? mean_.reach() : inside,
                      AtRight() ? n - mean_.reach() : n - inside, mean_);
  }

  // The box mean of the band rows where it reaches, the band itself elsewhere; then clipped and squared.
  void MakeContrast(int y, double* c) {
    const int from = span_.first - ring_.first, n = span_.count();
    const double* band = band_.row(y) + from;
    const int r = mean_.reach(), k = mean_.Taps();
    const ClipAndSquare clip{level_.row(y) + from, static_cast<double>(mp_.contrastYmin), mp_.contrastMaxcon};
    if (!meanFits_ || y < r || y >= height_ - r) {
      std::copy_n(band, n, c);
      Vectorised([&] { FinishRow(c, 0, n, clip); });
      return;
    }
    // The span's columns r or more from each edge of the picture.
    const int first = std::clamp(r - span_.first, 0, n), end = std::clamp(width_ - r - span_.first, first, n);
    std::copy_n(band, first, c);
    std::copy(band + end, band + n, c + end);
    for (int i = 0; i < k; ++i) boxRows_[static_cast<size_t>(i)] = box_.row(y - r + i) + from;
    Vectorised([&] {
      SumRows(boxRows_.data(), k, c, first, end, clip);
      FinishRow(c, 0, first, clip);
      FinishRow(c, end, n, clip);
    });
  }

  PlaneView<const int16_t> data_;
  const DualPixelMapParams& mp_;
  const int scale_, width_, height_;
  const BoxMean mean_;
  const bool meanFits_;
  const int reach_;  // rows the mean reaches above and below a contrast row
  const bool smoothed_, banded_;
  const Columns span_, ring_;  // the picture's columns of the contrast rows and of the rings' rows
  OwnRowRing<float> level_;
  OwnRowRing<double> across_, band_, box_;
  std::vector<const double*> boxRows_;  // the box rows that the current contrast row adds
  int levelNext_ = 0, bandNext_ = 0, contrastNext_ = 0;
};

// The span's columns of row y of the plane's threshold mask, a byte a sample: the one the plane already holds,
// or data below the phase's level. The span starts on a whole byte of the mask and on an even column.
const uint8_t* MaskRow(const DualPixelPlane& plane, int y, Columns span, uint8_t* scratch) {
  if (!plane.mask.empty()) {
    UnpackMaskRow(plane.mask.row(static_cast<size_t>(y)) + span.first / 8, scratch, span.count());
    return scratch;
  }
  const int16_t* in = plane.data.row(y) + span.first;
  const auto even = static_cast<int16_t>(plane.params.cmax[plane.Phase(0, y)]);
  const auto odd = static_cast<int16_t>(plane.params.cmax[plane.Phase(1, y)]);
  ThresholdRow(in, scratch, span.count(), even, odd);
  return scratch;
}

// The map's column spans: as many as keep a span's rings for the three planes (some 600 bytes a column) inside
// a processor's second-level cache, of nearly equal widths, each starting on a multiple of 64 columns.
std::vector<Columns> MapSpans(int width) {
  constexpr int kSpanColumns = 1024, kSpanStep = 64;
  const int count = std::max((width + kSpanColumns / 2) / kSpanColumns, 1);
  std::vector<Columns> spans;
  int first = 0;
  for (int s = 1; s <= count; ++s) {
    const int end =
        s == count ? width : static_cast<int>(static_cast<int64_t>(s) * width / count) / kSpanStep * kSpanStep;
    spans.push_back({first, end});
    first = end;
  }
  return spans;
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
  const std::vector<Columns> spans = MapSpans(width);
  int widest = 0;
  for (const Columns& span : spans) widest = std::max(widest, span.count());
  // A run of map rows is made span by span, so that a span's rings stay in the thread's second-level cache
  // over the run; its rows are reported once every span is made.
  constexpr int kRunRows = 16;
  struct SpanRows {
    ContrastRows full, a, b;
  };
  // A thread's rings for each span, kept over every run it takes, and a span's contrast rows and mask rows.
  struct Share {
    std::vector<SpanRows> spans;
    Buffer<double> contrast;
    Buffer<uint8_t> masks;
  };
  const auto makeShare = [&] {
    Share share{{},
                AllocateBuffer<double>(static_cast<size_t>(widest) * 3),
                AllocateBuffer<uint8_t>(static_cast<size_t>(widest) * 3)};
    share.spans.reserve(spans.size());
    for (const Columns& span : spans)
      share.spans.push_back({ContrastRows(stage.planeFull, stage.mapParams, 1, span),
                             ContrastRows(stage.planeA, stage.mapParams, 2, span),
                             ContrastRows(stage.planeB, stage.mapParams, 2, span)});
    return share;
  };
  // Once a run is made, the reporter is stepped for each of its rows in turn, once for every strip that holds
  // the row, and the thread leaves its rows at the first step the host refuses (the run's rows after it are
  // made all the same: the map of a stopped call is not used). The host sees as many calls, with the same
  // rising positions, as when the strips run one after the other; only which rows lie behind each call
  // differs, as it does between any two runs on the pool. A run that does not go on from its thread's last
  // one makes the rows it reads above its first again (seven rows of levels and of band-passes, four of bands
  // and of their means, for each plane and span), so each thread takes a band of runs in order; the runs are
  // short, so that a thread that falls behind holds up the map's end by little, and a thread whose band is
  // spent takes the far half of another's.
  static_cast<void>(ForEachRunUntil(
      SharedRuns{0, stage.planeFull.height(), kRunRows}.InBands(), makeShare, [&](Share& share, int first, int end) {
        double* contrast[3];
        uint8_t* masks[3];
        for (int i = 0; i < 3; ++i) {
          contrast[i] = share.contrast.get() + static_cast<ptrdiff_t>(i) * widest;
          masks[i] = share.masks.get() + static_cast<ptrdiff_t>(i) * widest;
        }
        for (size_t s = 0; s < spans.size(); ++s) {
          const Columns span = spans[s];
          SpanRows& rows = share.spans[s];
          for (int y = first; y < end; ++y) {
            rows.full.Row(y, contrast[0]);
            rows.a.Row(y, contrast[1]);
            rows.b.Row(y, contrast[2]);
            const uint8_t* m[3];
            for (int i = 0; i < 3; ++i) m[i] = MaskRow(*planes[i], y, span, masks[i]);
            uint8_t* o = out.row(static_cast<size_t>(y)) + span.first;
            Vectorised([&] { CombineRow(contrast[0], contrast[1], contrast[2], m, o, span.count()); });
          }
        }
        for (int y = first; y < end; ++y) {
          for (int n = strips.Of(y); n > 0; --n)
            if (!IsOk(ProgressStepThunk(progress, 1.0))) return false;
        }
        return true;
      }));
}

}  // namespace xel::dualpixel
