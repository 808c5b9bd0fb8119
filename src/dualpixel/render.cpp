// Rendering from the two halves: the focus weight (how close each pixel lies to the depth the host wants
// sharp), refocus (the halves added with a horizontal offset, pulled apart or mixed by the weight),
// left/right weighting inside a soft window, the reduction of an excess A/B difference, and the assembly
// of the final frame around the processing rectangle.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "core/plane_bands.h"
#include "dualpixel/row_kernels.h"
#include "dualpixel/stage.h"

namespace xel::dualpixel {
namespace {

// (tanh((i - lo) / soft) - tanh((i - hi) / soft)) / 2 for i = 0 .. n - 1: about 1 inside [lo, hi].
std::vector<double> SoftWindow(int n, int lo, int hi, double soft) {
  std::vector<double> w(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    w[static_cast<size_t>(i)] = (std::tanh((double(i) - lo) / soft) - std::tanh((double(i) - hi) / soft)) / 2;
  return w;
}

struct IsoRow {
  int32_t iso;
  double threshold, thresholdRawMode2, gain;
};
// The part of the A/B difference that counts as noise, and the share of the rest that is removed.
constexpr IsoRow kReductionTable[32] = {
    {50, 4, 1, 1.0},         {100, 4, 1, 1.0},         {125, 8, 1, 1.0},          {160, 10, 1, 1.0},
    {200, 12, 6, 1.0},       {250, 15, 7, 1.0},        {320, 18, 9, 1.0},         {400, 20, 10, 1.0},
    {500, 25, 12, 1.0},      {640, 30, 15, 1.0},       {800, 40, 20, 0.9},        {1000, 50, 25, 0.9},
    {1250, 60, 30, 0.9},     {1600, 80, 40, 0.9},      {2000, 90, 45, 0.8},       {2500, 100, 50, 0.8},
    {3200, 120, 60, 0.8},    {4000, 150, 75, 0.7},     {5000, 180, 90, 0.7},      {6400, 200, 100, 0.7},
    {8000, 230, 115, 0.6},   {10000, 250, 125, 0.6},   {12800, 280, 140, 0.6},    {16000, 320, 160, 0.6},
    {20000, 360, 180, 0.5},  {25600, 400, 200, 0.5},   {32000, 800, 400, 0.4},    {40000, 900, 450, 0.4},
    {51200, 1000, 500, 0.3}, {102400, 1300, 650, 0.2}, {204800, 2000, 1000, 0.2}, {409600, 2000, 1000, 0.2},
};

// The ramp of a window [lo, lo + size) with a margin on each side; -1 where undefined.
double Ramp(int64_t i, int64_t lo, int64_t size, int64_t margin) {
  if (i >= lo && i < lo + size) return 1;
  if (i >= lo - margin && i < lo) return static_cast<double>(i - (lo - margin)) / static_cast<double>(margin);
  if (i >= lo + size && i < lo + size + margin)
    return static_cast<double>(lo + size + margin - i) / static_cast<double>(margin);
  return -1;
}

// SaturateTruncated of four lanes.
[[gnu::always_inline]] inline lanes::I32x4 SaturateTruncatedFour(lanes::F64x4 v) {
  const lanes::F64x4 low = lanes::SplatDouble(-32768.0), high = lanes::SplatDouble(32767.0);
  const lanes::F64x4 held = v < low ? low : high < v ? high : v;
  return lanes::ToInt(held == held ? held : lanes::F64x4{});
}

// Four samples of a half as the host holds them, the black level taken off (remove, by lane) and held to
// 16 bits, in doubles for the mix.
[[gnu::always_inline]] inline lanes::F64x4 LevelledFour(const int16_t* in, lanes::I32x4 remove) {
  const lanes::I32x4 low = lanes::Splat4(INT16_MIN), high = lanes::Splat4(32767);
  const lanes::I32x4 v = lanes::Load4(in) + remove;
  return lanes::ToDouble(v < low ? low : high < v ? high : v);
}

// A row of the refocus's mix: the smoothed focus weight, the host's halves with the black level still in,
// the level of the row's even and odd columns, and the rows that A's and B's mixes go to.
struct MixRow {
  double kcrosstalk;
  const double* weight;
  const int16_t *hostA, *hostB;
  int32_t even, odd;
  int16_t *a, *adjusted;
};

// The mix of column x: each half's sample with the level off (held to 16 bits, as a plane without it
// would hold it), then both gains; one is taken, as the other may divide by 0.
[[gnu::always_inline]] inline void MixOne(const MixRow& row, int x) {
  const int32_t level = (x & 1) ? row.odd : row.even;
  const double av = std::clamp(row.hostA[x] - level, INT16_MIN, 32767);
  const double bv = std::clamp(row.hostB[x] - level, INT16_MIN, 32767);
  const double k = row.kcrosstalk * row.weight[x];
  const double g1 = k > 0 ? 1 + k : k < 0 ? (1 - k) / (1 - 2 * k) : 1.0;
  const double g2 = k > 0 ? -k : k < 0 ? k / (2 * k - 1) : 0.0;
  row.a[x] = static_cast<int16_t>(SaturateTruncated(av * g1 + bv * g2));
  row.adjusted[x] = static_cast<int16_t>(SaturateTruncated(av * g2 + bv * g1));
}

// MixOne of columns x .. x + 3 (x even), each lane as the one-column form computes it: both gains are
// computed in every lane and one is taken.
[[gnu::always_inline]] inline void MixFour(const MixRow& row, int x) {
  using lanes::F64x4;
  const F64x4 one = lanes::SplatDouble(1.0), two = lanes::SplatDouble(2.0), zero = {};
  const F64x4 k = lanes::SplatDouble(row.kcrosstalk) * lanes::Load<F64x4>(row.weight + x);
  const F64x4 g1 = k > zero ? one + k : k < zero ? (one - k) / (one - two * k) : one;
  const F64x4 g2 = k > zero ? -k : k < zero ? k / (two * k - one) : zero;
  const auto remove = Alternating<lanes::I32x4>(-row.even, -row.odd);
  const F64x4 av = LevelledFour(row.hostA + x, remove), bv = LevelledFour(row.hostB + x, remove);
  lanes::Store4(row.a + x, SaturateTruncatedFour(av * g1 + bv * g2));
  lanes::Store4(row.adjusted + x, SaturateTruncatedFour(av * g2 + bv * g1));
}

// Eight sums of A's mix and B's moved mix, wrapped to 16 bits as the final image's samples are, with the
// black level put back (restore, by lane) and held to 0 .. 32767.
[[gnu::always_inline]] inline void RestoredSumEight(const int16_t* a, const int16_t* movedB, lanes::I32x8 restore,
                                                    int16_t* out) {
  const lanes::I32x8 sum = lanes::LoadWide(a) + lanes::LoadWide(movedB);
  const lanes::I32x8 wrapped = (sum << 16) >> 16;
  lanes::StoreNarrow(out, lanes::ClampLanes(wrapped + restore, 0, 32767));
}

// Rows of the smoothed focus weight, in any order and most cheaply in increasing order: how close each
// pixel's displacement lies to the refocus shift, scaled by its contrast, then the box mean of that where it
// reaches (the weight itself on the rows and columns within its reach of an edge). A thread keeps a ring of the box's
// rows of the weight's horizontal means that its next row adds; each sum is taken in the order of a plane pass. The
// weight is a formula of its pixel alone, so a weight row is made into one scratch row for its means, and
// the edge rows and columns, which the result takes unsmoothed, are made again where they are written: the
// thread's rows then stay within its own second-level cache.
class FocusWeightRows {
 public:
  explicit FocusWeightRows(const DualPixelStage& stage)
      : stage_(stage),
        nearness_(Nearness(stage)),
        width_(stage.width),
        height_(stage.height),
        mean_(stage.mapParams.displacementLpf),
        meanFits_(mean_.Fits(width_, height_)),
        weight_(AllocateBuffer<double>(static_cast<size_t>(width_))),
        across_(static_cast<size_t>(width_), static_cast<size_t>(height_), static_cast<size_t>(mean_.Taps())),
        out_(AllocateBuffer<double>(static_cast<size_t>(width_))),
        acrossRows_(static_cast<size_t>(mean_.Taps())) {}

  // Smoothed row y. After a jump down the rows the ring's rows that the new row reads as well are kept, the
  // others made; after a jump up every row it reads is made afresh.
  const double* Row(int y) {
    if (y < rowNext_) next_ = 0;
    rowNext_ = y + 1;
    double* o = out_.get();
    const int w = width_, r = mean_.reach(), k = mean_.Taps();
    if (!meanFits_ || y < r || y >= height_ - r) {
      MakeWeight(y, o, 0, w);
      return o;
    }
    const int last = std::min(y - r + k - 1, height_ - 1);
    for (next_ = std::max(next_, y - r); next_ <= last; ++next_) {
      MakeWeight(next_, weight_.get(), 0, w);
      HorizontalMeanRow(weight_.get(), across_.row(next_), r, w - r, mean_);
    }
    MakeWeight(y, o, 0, r);
    MakeWeight(y, o, w - r, w);
    for (int i = 0; i < k; ++i) acrossRows_[static_cast<size_t>(i)] = across_.row(y - r + i);
    Vectorised([&] { SumRows(acrossRows_.data(), k, o, r, w - r); });
    return o;
  }

 private:
  // Columns first .. end - 1 of weight row y.
  void MakeWeight(int y, double* w, int first, int end) const {
    const auto r = static_cast<size_t>(y);
    const uint8_t* d = stage_.displacementMap.row(r);
    const uint8_t* c = stage_.contrastMap.row(r);
    const double* nearness = nearness_.data();
    Vectorised([&] {
      using lanes::F64x4;
      int x = first;
      for (; x + 4 <= end; x += 4) {
        const F64x4 nearFour = {nearness[d[x]], nearness[d[x + 1]], nearness[d[x + 2]], nearness[d[x + 3]]};
        const F64x4 contrast = lanes::ToDouble(lanes::I32x4{c[x], c[x + 1], c[x + 2], c[x + 3]});
        lanes::Store(w + x, nearFour * contrast / lanes::SplatDouble(255.0));
      }
      for (; x < end; ++x) w[x] = nearness[d[x]] * c[x] / 255;
    });
  }

  // For each byte of the displacement map, how near its displacement lies to the refocus shift: the weight
  // before its scaling by the contrast.
  static std::array<double, 256> Nearness(const DualPixelStage& stage) {
    std::array<double, 256> nearness;
    const double shift = stage.refocusParams.shift;
    const double zerocross = stage.mapParams.displacementZerocross;
    for (int d = 0; d < 256; ++d) {
      const double pixels = static_cast<int8_t>(d) / 127.0 * 6;
      nearness[static_cast<size_t>(d)] = 1 - std::fabs(pixels - shift) / zerocross;
    }
    return nearness;
  }

  const DualPixelStage& stage_;
  const std::array<double, 256> nearness_;
  const int width_, height_;
  const BoxMean mean_;
  const bool meanFits_;
  Buffer<double> weight_;      // the weight row whose means are being made
  OwnRowRing<double> across_;  // a ring of the weight rows' horizontal means
  Buffer<double> out_;
  std::vector<const double*> acrossRows_;  // the rows of horizontal means that the current row adds
  int next_ = 0;                           // the next row of horizontal means to make
  int rowNext_ = 0;                        // past the last row asked for
};

}  // namespace

void BlendLeftRight(DualPixelStage& stage, CXel4PartProgress* progress, const DualPixelResult& result,
                    PlaneView<int16_t> out) {
  const DualPixelWeightingParams& p = stage.weightingParams;
  double wA = p.weight, wB = 1 - wA;
  if (result.shadingValid == 0) {
    wA = wB = 0.5;
  } else if (p.thresholdShading > 1000.0 / result.shadingGain1000) {
    if (wA > p.thresholdWeight) {
      wA = p.thresholdWeight;
      wB = 1 - p.thresholdWeight;
    } else if (wB > p.thresholdWeight) {
      wB = p.thresholdWeight;
      wA = 1 - p.thresholdWeight;
    }
  }
  const double hw = std::floor(p.windowSize[0] / 2.0), hh = std::floor(p.windowSize[1] / 2.0);
  const double cx = p.windowCenter[0], cy = p.windowCenter[1];
  const int x0 = TruncateToInt32(cx - hw), x1 = TruncateToInt32(hw + cx);
  const int y0 = TruncateToInt32(cy - hh), y1 = TruncateToInt32(hh + cy);
  const std::vector<double> gx = SoftWindow(stage.width, x0, x1, p.boundarySize[0]);
  const std::vector<double> gy = SoftWindow(stage.height, y0, y1, p.boundarySize[1]);
  static_cast<void>(ForEachRow(stage.height, progress, [&](int y) {
    const auto r = static_cast<size_t>(y);
    const int16_t* a = stage.planeA.data.row(r);
    const int16_t* b = stage.planeB.data.row(r);
    int16_t* o = out.row(r);
    for (int x = 0; x < stage.width; ++x) {
      const double g = gx[static_cast<size_t>(x)] * gy[r];
      o[x] = Saturate<int16_t>(std::trunc(a[x] * 2 * (0.5 + g * (wA - 0.5)) + b[x] * 2 * (0.5 + g * (wB - 0.5))));
    }
  }));
}

Status RefocusPlanes(const DualPixelStage& stage, const RefocusHalves& halves, CXel4PartProgress* progress,
                     PlaneView<int16_t> out) {
  const int width = stage.width;
  // A shift of the width or more moves every column of B to the edge pair: the host's shift is held there.
  const int reach = width / 2 + 1;
  const int s = 2 * std::clamp(TruncateToInt32(std::round(stage.refocusParams.shift / 2)), -reach, reach);
  // Columns [moved, kept) take B from the column s to their left; those outside repeat an edge pair.
  const int moved = std::clamp(s, 0, width), kept = std::max(moved, std::clamp(width + s, 0, width));
  const double kcrosstalk = stage.refocusParams.kcrosstalk;
  // Each run steps the reporter twice a row: once for the row's focus weight, once for its refocus. The
  // two parts of the host's progress weigh the same, so the positions it sees are those of the weight
  // built for every row and then the refocus of every row.
  // A thread's ring of the focus weight's means and its rows of the halves' mixes, kept over every run it
  // takes. A run that does not start where its thread's last run ended makes again the k - 1 weight rows
  // about its first that another thread makes as well, each about a third of a refocused row's work; so each
  // thread takes a band of short runs in order, and a thread whose band is spent takes the far half of
  // another's: threads that fall behind hold up the image's end by at most a short run.
  struct Share {
    FocusWeightRows weights;
    Buffer<int16_t> rows;
  };
  const auto makeShare = [&] {
    return Share{FocusWeightRows(stage), AllocateBuffer<int16_t>(2 * static_cast<size_t>(width))};
  };
  constexpr int kRunRows = 16;
  const SharedRuns runs = SharedRuns{0, stage.height, kRunRows}.InBands();
  return ForEachRunUntil(runs, makeShare, [&](Share& share, int first, int end) {
    FocusWeightRows& weights = share.weights;
    int16_t* a = share.rows.get();
    int16_t* adjusted = a + width;
    for (int y = first; y < end; ++y) {
      const auto r = static_cast<size_t>(y);
      const double* fw = weights.Row(y);
      if (!IsOk(ProgressStepThunk(progress, 1.0))) return false;
      const int32_t even = halves.black[BayerPhase(0, y)], odd = halves.black[BayerPhase(1, y)];
      const MixRow mix{kcrosstalk, fw, halves.a.row(r), halves.b.row(r), even, odd, a, adjusted};
      int16_t* o = out.row(r);
      Vectorised([&] {
        int x = 0;
        for (; x + 4 <= width; x += 4) MixFour(mix, x);
        for (; x < width; ++x) MixOne(mix, x);
        // The final image's sample: A's mix and B's, wrapped to 16 bits, with the level back and held at 0.
        const auto put = [&](int x, int src) {
          const int32_t sum = static_cast<int16_t>(a[x] + adjusted[src]);
          o[x] = static_cast<int16_t>(std::clamp(sum + ((x & 1) ? odd : even), 0, 32767));
        };
        // B moves by s columns; columns without a source repeat the nearest pair, keeping the phase.
        const auto edge = [&](int x) {
          int src = x - s;
          if (src < 0) src &= 1;
          if (src >= width) src = width - 2 + ((src - width) & 1);
          put(x, std::clamp(src, 0, width - 1));
        };
        for (x = 0; x < moved; ++x) edge(x);
        // s is even, so the run starts on an even column unless it is empty at the right edge.
        const auto restore = Alternating<lanes::I32x8>(even, odd);
        for (x = moved; x + 8 <= kept; x += 8) RestoredSumEight(a + x, adjusted + x - s, restore, o + x);
        for (; x < kept; ++x) put(x, x - s);
        for (x = kept; x < width; ++x) edge(x);
      });
      if (!IsOk(ProgressStepThunk(progress, 1.0))) return false;
    }
    return true;
  });
}

void ReduceHalfDifference(const DualPixelShotInfo& shot, PlaneView<const int16_t> full, PlaneView<const int16_t> a,
                          PlaneView<const int16_t> b, PlaneView<int16_t> out) {
  int32_t threshold = 0;
  double gain = 0;
  for (const IsoRow& row : kReductionTable) {
    if (static_cast<uint32_t>(row.iso) < shot.iso) continue;
    threshold = static_cast<int32_t>(shot.rawMode2 == 1 ? row.thresholdRawMode2 : row.threshold);
    gain = row.gain;
    break;
  }
  // The copy and the correction share their rows over the pool, and that gives the bytes and the answer of
  // one thread working alone: each sample of out is a formula of the same sample of full, a and b, which
  // are the call's own planes and never out; the step reads no cancel word, steps no progress and answers
  // nothing, and its rows allocate nothing. What the pool adds is speed: the host's final image, most often
  // fresh pages, is first written on every thread.
  CopyPlaneInBands(full, out);
  const Rect& w = shot.reductionWindow;
  const int64_t mw = static_cast<int64_t>(0.1 * w.width), mh = static_cast<int64_t>(0.1 * w.height);
  const int64_t width = static_cast<int64_t>(out.width()), height = static_cast<int64_t>(out.height());
  const int64_t yFirst = std::max<int64_t>(0, int64_t{w.y} - mh);
  const int64_t yEnd = std::min<int64_t>(height, int64_t{w.y} + w.height + mh);
  const int64_t xFirst = std::max<int64_t>(0, int64_t{w.x} - mw);
  const int64_t xEnd = std::min<int64_t>(width, int64_t{w.x} + w.width + mw);
  ForEachRow(static_cast<int>(yEnd - yFirst), [&](int row) {
    const int64_t y = yFirst + row;
    const double ry = Ramp(y, w.y, w.height, mh);
    if (ry < 0) return;
    const auto r = static_cast<size_t>(y);
    for (int64_t x = xFirst; x < xEnd; ++x) {
      const double rx = Ramp(x, w.x, w.width, mw);
      if (rx < 0) continue;
      const auto c = static_cast<size_t>(x);
      const int32_t d = std::max(std::abs(int32_t{a.row(r)[c]} - b.row(r)[c]) - threshold, 0);
      const int16_t f = full.row(r)[c];
      if (rx == 1 && ry == 1)
        out.row(r)[c] = Saturate<int16_t>(std::trunc(f - d * gain));
      else
        out.row(r)[c] = static_cast<int16_t>(f - TruncateToInt32(d * rx * ry * gain));
    }
  });
}

void CopyOutsideRect(PlaneView<uint16_t> out, PlaneView<const uint16_t> full, const Rect& rect) {
  // A rectangle that is the whole frame leaves nothing around it: no pass over the pool.
  if (rect.x == 0 && rect.y == 0 && static_cast<size_t>(rect.width) == out.width() &&
      static_cast<size_t>(rect.height) == out.height())
    return;
  ForEachRow(static_cast<int>(out.height()), [&](int row) {
    const auto y = static_cast<size_t>(row);
    const bool inside = int64_t{row} >= rect.y && int64_t{row} < int64_t{rect.y} + rect.height;
    if (!inside) {
      std::copy_n(full.row(y), out.width(), out.row(y));
      return;
    }
    std::copy_n(full.row(y), static_cast<size_t>(rect.x), out.row(y));
    const size_t right = static_cast<size_t>(rect.x) + static_cast<size_t>(rect.width);
    std::copy(full.row(y) + right, full.row(y) + out.width(), out.row(y) + right);
  });
}

void SmoothRectSeams(PlaneView<uint16_t> out, const Rect& rect) {
  const int64_t width = static_cast<int64_t>(out.width()), height = static_cast<int64_t>(out.height());
  const int64_t x0 = rect.x, y0 = rect.y, xEnd = int64_t{rect.x} + rect.width, yEnd = int64_t{rect.y} + rect.height;
  // Across a horizontal seam: the five samples of one colour above and below, where all lie in the frame.
  const auto rowSeam = [&](int64_t yFirst) {
    for (int64_t y = yFirst; y < yFirst + 3; ++y) {
      if (y - 4 < 0 || y + 4 >= height) continue;
      for (int64_t x = x0; x < xEnd; ++x) {
        const auto at = [&](int64_t dy) { return uint32_t{out.row(static_cast<size_t>(y + dy))[x]}; };
        out.row(static_cast<size_t>(y))[x] = static_cast<uint16_t>((at(-4) + at(-2) + at(0) + at(2) + at(4)) / 5);
      }
    }
  };
  const auto columnSeam = [&](int64_t xFirst) {
    for (int64_t y = y0; y < yEnd; ++y) {
      uint16_t* row = out.row(static_cast<size_t>(y));
      for (int64_t x = xFirst; x < xFirst + 7; ++x) {
        if (x - 4 < 0 || x + 4 >= width) continue;
        row[x] = static_cast<uint16_t>((uint32_t{row[x - 4]} + row[x - 2] + row[x] + row[x + 2] + row[x + 4]) / 5);
      }
    }
  };
  rowSeam(y0 - 1);
  rowSeam(yEnd - 1);
  columnSeam(x0 - 3);
  columnSeam(xEnd - 3);
}

}  // namespace xel::dualpixel
