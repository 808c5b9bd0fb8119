// The displacement map: an object out of focus appears shifted horizontally between the A and B halves.
// Both halves are smoothed and band-passed along the rows, a block matcher finds the shift of each block
// on a regular grid where there is contrast enough, and the block values are spread back to the pixels
// on a signed 8-bit scale of 127 / 6 a pixel.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/cpu.h"
#include "core/lanes.h"
#include "core/memory.h"
#include "core/rows.h"
#include "dualpixel/row_kernels.h"
#include "dualpixel/stage.h"

namespace xel::dualpixel {
namespace {

constexpr int kOffsets = 12;  // relative shifts -12 .. +11 in steps of 2, and the odd ones between
constexpr int kOffsetLanes = kOffsets / 4;

// The rows of A' and B' that the window matches read: the 3 x 3 binomial of the samples (0 on the
// outermost ring), then along each row the sum of the 16 taps around x for 7 <= x < width - 8 in single
// precision, the other columns keeping the smoothed value. A row is made when a match first asks for it
// and kept in a ring of 2 nw + 1 rows per half (the rows of the wider window), so that all the rows of a
// window are there at once and the rows that neighbouring windows share are made once. The rows stay in
// single precision, which holds every value the filter makes, and the matcher widens them to double as it
// loads them (one conversion a load, which AVX2 folds into the load): half the bytes of rows kept widened.
// A' runs from left to right and B' from right to left (its column x at width - 1 - x): the twelve
// offsets of one column of a window then lie side by side in both.
class FilteredRows {
 public:
  FilteredRows(PlaneView<const int16_t> a, PlaneView<const int16_t> b, const float* taps, int ringRows)
      : inA_(a),
        inB_(b),
        taps_(taps),
        width_(static_cast<int>(a.width())),
        height_(static_cast<int>(a.height())),
        smoothed_(AllocateBuffer<float>(a.width())),
        filtered_(AllocateBuffer<float>(a.width())),
        a_(a.width(), a.height(), static_cast<size_t>(ringRows)),
        b_(a.width(), a.height(), static_cast<size_t>(ringRows)),
        rowOf_(static_cast<size_t>(ringRows), -1) {}

  // Rows first .. last of both halves, which span no more rows than the ring holds.
  void Need(int first, int last) {
    for (int y = first; y <= last; ++y) {
      int& held = rowOf_[a_.slot(y)];
      if (held == y) continue;
      Make(inA_, y, a_.row(y), false);
      Make(inB_, y, b_.row(y), true);
      held = y;
    }
  }
  const float* A(int y) const { return a_.row(y); }
  const float* MirroredB(int y) const { return b_.row(y); }

 private:
  // A' is filtered straight into its ring row; B' goes through a row of its own and is laid out reversed.
  void Make(PlaneView<const int16_t> in, int y, float* out, bool mirrored) {
    const int width = width_;
    float* src = smoothed_.get();
    float* dst = mirrored ? filtered_.get() : out;
    if (width >= 3 && height_ >= 3 && y > 0 && y < height_ - 1) {
      src[0] = 0.0f;
      src[width - 1] = 0.0f;
      const int16_t* rows[3] = {in.row(y - 1), in.row(y), in.row(y + 1)};
      Vectorised([&] { BinomialRow<1>(rows, src, 1, width - 1); });
    } else {
      std::fill_n(src, width, 0.0f);
    }
    // The filter writes columns 7 .. width - 9; the others keep the smoothed value.
    const int head = std::min(7, width), tail = std::max(head, width - 8);
    std::copy_n(src, head, dst);
    std::copy(src + tail, src + width, dst + tail);
    const float* taps = taps_;
    Vectorised([&] {
      FilterRow(src, dst, 7, width - 8, 7, 16, [taps](int t) { return taps[t]; });
      if (mirrored)
        for (int x = 0; x < width; ++x) out[width - 1 - x] = dst[x];
    });
  }

  PlaneView<const int16_t> inA_, inB_;
  const float* taps_;
  const int width_, height_;
  Buffer<float> smoothed_, filtered_;
  OwnRowRing<float> a_, b_;  // one slot of each holds the same row
  std::vector<int> rowOf_;   // the row each slot of the rings holds, -1 for none
};

struct Window {
  int halfRows;  // the window spans 2 halfRows + 1 rows
  int halfCols;  // and 2 halfCols + 1 columns
  int sumCols;   // columns summed for each offset
  int base;      // offset of the summed columns inside the window
};

struct CurveChoice {
  double floor;
  double position;
};

// The best minimum of one curve of sums of absolute differences.
CurveChoice ChooseMinimum(const double (&s)[kOffsets]) {
  struct Candidate {
    double confidence, floor, position;
  };
  Candidate candidates[kOffsets];
  int count = 0;
  for (int t = 1; t < kOffsets - 1; ++t) {
    if (!(s[t - 1] >= s[t] && s[t] <= s[t + 1])) continue;
    const double depth = std::max(s[t - 1], s[t + 1]) - s[t];
    if (depth == 0) continue;  // a flat stretch has no position
    const double floor = s[t] - std::fabs(s[t - 1] - s[t + 1]) / 2;
    const double confidence = depth / std::max(floor, 1.0 / 1024);
    const double position = (t - kOffsets / 2) + (s[t - 1] - s[t + 1]) / 2 / depth;
    candidates[count++] = {confidence, floor, position};
  }
  if (count == 0) return {-1, 5};
  int best = 0;
  for (int i = 1; i < count; ++i)
    if (candidates[i].confidence > candidates[best].confidence) best = i;
  const double bar = candidates[best].confidence / 2;
  int chosen = -1;
  for (int i = 0; i < count; ++i) {
    if (!(candidates[i].confidence > bar)) continue;
    if (chosen < 0 || std::fabs(candidates[i].position) < std::fabs(candidates[chosen].position)) chosen = i;
  }
  return {candidates[chosen].floor, candidates[chosen].position};
}

struct BlockMatch {
  bool usable;  // both curves found a minimum with a non-negative floor
  double shift;
};

// Matches the windows of A' and B' around (xc, yc): the mean of the even and the odd shift estimate.
// The sums of absolute differences run in lanes of four offsets; each lane adds a window row's columns
// in order from 0, and then the rows' sums in order, as the sum of one offset alone does.
BlockMatch MatchWindow(const FilteredRows& rows, int width, int xc, int yc, const Window& w) {
  using lanes::F64x4;
  F64x4 even[kOffsetLanes] = {}, odd[kOffsetLanes] = {};
  const int left = xc - w.halfCols + w.base;  // the column of A' and B' that offset 0 pairs at j = 0
  for (int r = -w.halfRows; r <= w.halfRows; ++r) {
    // a[j + t] = A'[left + j + d] and b[t - j] = B'[left + j - d] for the offset d = t - kOffsets / 2; the
    // odd estimate pairs b[t - j + 1] = B'[left + j - 1 - d].
    const float* a = rows.A(yc + r) + (left - kOffsets / 2);
    const float* b = rows.MirroredB(yc + r) + (width - 1 - left - kOffsets / 2);
    F64x4 rowEven[kOffsetLanes] = {}, rowOdd[kOffsetLanes] = {};
    for (int j = 0; j < w.sumCols; ++j)
      for (int q = 0; q < kOffsetLanes; ++q) {
        F64x4 va, vb, vb1;
        LoadLanes<double>(va, a + j + 4 * q);
        LoadLanes<double>(vb, b - j + 4 * q);
        LoadLanes<double>(vb1, b - j + 1 + 4 * q);
        rowEven[q] += lanes::Fabs(va - vb);
        rowOdd[q] += lanes::Fabs(va - vb1);
      }
    for (int q = 0; q < kOffsetLanes; ++q) {
      even[q] += rowEven[q];
      odd[q] += rowOdd[q];
    }
  }
  double s0[kOffsets], s1[kOffsets];
  for (int q = 0; q < kOffsetLanes; ++q) {
    lanes::Store(s0 + 4 * q, even[q]);
    lanes::Store(s1 + 4 * q, odd[q]);
  }
  const CurveChoice c0 = ChooseMinimum(s0);
  const CurveChoice c1 = ChooseMinimum(s1);
  const double shift = ((2 * c0.position) + (2 * c1.position + 1)) / 2;
  return {c0.floor >= 0 && c1.floor >= 0, shift};
}

// One pixel row of a block row: the bilinear mix of the corners with horizontal weights wx and vertical
// weight wy, on the scale of 127 / 6 a pixel, held to a signed byte. In range, the conversion truncates
// as a truncation would.
inline void ExpandRow(const double* g00, const double* g01, const double* g10, const double* g11, const double* wx,
                      double wy, int n, uint8_t* row) {
  for (int x = 0; x < n; ++x) {
    const double mixed =
        g00[x] * (1 - wx[x]) * (1 - wy) + g01[x] * wx[x] * (1 - wy) + g10[x] * (1 - wx[x]) * wy + g11[x] * wx[x] * wy;
    const double held = std::clamp(mixed * 127 / 6, -128.0, 127.0);
    row[x] = static_cast<uint8_t>(static_cast<int8_t>(static_cast<int32_t>(held)));
  }
}

// The same on the border scale: the first corner alone, above 127 held to 127, from -128 down to -800
// held to -127, and lower (a block without a match) to -128.
inline void ExpandBorderRow(const double* g00, int n, uint8_t* row) {
  for (int x = 0; x < n; ++x) {
    const double v = g00[x] * 127 / 6;
    const double held = v > 127 ? 127.0 : v <= -800 ? -128.0 : v <= -128 ? -127.0 : v;
    row[x] = static_cast<uint8_t>(static_cast<int8_t>(static_cast<int32_t>(held)));
  }
}

}  // namespace

void BuildDisplacementMap(DualPixelStage& stage, PlaneView<uint8_t> out) {
  const DualPixelMapParams& mp = stage.mapParams;
  const int width = stage.planeA.width();
  const int height = stage.planeA.height();
  const int nw = mp.displacementNw;
  const int h1 = nw / 2;
  const int w1 = static_cast<int>(std::floor(h1 + mp.displacementNs));
  const int w2 = static_cast<int>(std::floor(nw + mp.displacementNs));
  const bool border = stage.borderMode == 1;
  float taps[16];
  for (int t = 0; t < 16; ++t) taps[t] = static_cast<float>(mp.displacementBpf[t]);
  const int gw = width / nw;
  const int gh = height / nw;
  Plane<double> grid =
      Plane<double>::Zeroed(static_cast<size_t>(std::max(gw, 1)), static_cast<size_t>(std::max(gh, 1)));
  const Window first{h1, w1, nw, (2 * w1 + 1 - nw) / 2};
  const Window second{nw, w2, 2 * nw, (2 * w2 + 1 - 2 * nw) / 2};
  const double unusable = border ? -47 : 0;

  // Matching costs follow the scene (only contrasted blocks are matched), so the lattice rows go out in
  // short runs. A thread keeps its filtered rows from one run to the next: the window rows that a run shares
  // with an earlier run of the same thread are not made again. A run that does not follow its thread's last
  // one makes again the up to nw + 1 rows its windows share with the run above it; so each thread takes a
  // band of runs in order, and a thread whose band is spent, its scene having matched fewer blocks, takes the
  // far half of the band with the most runs left.
  const int latticeRows = height - h1 > h1 ? (height - h1 - h1 - 1) / nw + 1 : 0;
  constexpr int kLatticeRun = 4;
  ForEachRun(
      SharedRuns{0, latticeRows, kLatticeRun}.InBands(),
      [&] { return FilteredRows(stage.planeA.data, stage.planeB.data, taps, 2 * nw + 1); },
      [&](FilteredRows& rows, int firstRow, int endRow) {
        Vectorised([&] {
          for (int j = firstRow; j < endRow; ++j) {
            const int y = h1 + j * nw;
            bool firstRows = false, secondRows = false;  // whether the rows of each window are made
            for (int xc = w1; xc < width - w1; xc += nw) {
              double value = unusable;
              if (stage.contrastMap.row(static_cast<size_t>(y))[xc] / 255.0 >= mp.displacementMincon) {
                if (!firstRows) rows.Need(y - h1, y + h1);
                firstRows = true;
                BlockMatch m = MatchWindow(rows, width, xc, y, first);
                if (!m.usable && y >= nw && y < height - nw && xc >= w2 && xc < width - w2) {
                  if (!secondRows) rows.Need(y - nw, y + nw);
                  secondRows = true;
                  m = MatchWindow(rows, width, xc, y, second);
                }
                if (m.usable) value = m.shift;
              }
              grid.row(static_cast<size_t>(y / nw))[xc / nw] = value;
            }
          }
        });
      });

  // Each lattice block of nw x nw pixels takes the bilinear mix of its four grid corners (the first corner
  // alone on the border scale). A band works on whole block rows: it lays the corners and the horizontal
  // weight of every column out once per block row, and then makes each of the block row's pixel rows in
  // one widened loop.
  const int blockRows = height - 2 * h1 - nw > 0 ? (height - 2 * h1 - nw - 1) / nw + 1 : 0;
  const int blockCols = width - 2 * w1 - nw > 0 ? (width - 2 * w1 - nw - 1) / nw + 1 : 0;
  const int span = blockCols * nw;  // columns w1 .. w1 + span - 1
  // The samples that no block reaches are 0: the few rows above and below the blocks here, the columns
  // beside them with the block rows' own pixels.
  const int blockTop = h1, blockEnd = h1 + blockRows * nw;
  const int besideEnd = std::min(w1, width), afterBlocks = std::min(w1 + span, width);
  const auto clearRow = [&](int y) { std::fill_n(out.row(static_cast<size_t>(y)), width, uint8_t{0}); };
  for (int y = 0; y < std::min(blockTop, height); ++y) clearRow(y);
  for (int y = blockEnd; y < height; ++y) clearRow(y);
  // Runs of a few block rows, each thread laying its corners out in one scratch of its own.
  constexpr int kBlockRun = 8;
  ForEachRun(
      SharedRuns{0, blockRows, kBlockRun}, [&] { return AllocateBuffer<double>(static_cast<size_t>(span) * 5); },
      [&](Buffer<double>& lanes, int first, int end) {
        double* g00 = lanes.get();
        double* g01 = g00 + span;
        double* g10 = g01 + span;
        double* g11 = g10 + span;
        double* wx = g11 + span;
        for (int j = first; j < end; ++j) {
          const int yb = h1 + j * nw;
          const int gy = yb / nw;
          const double* top = grid.row(static_cast<size_t>(gy));
          const double* bottom = grid.row(static_cast<size_t>(gy + 1));
          // Block by block: each block's columns take the same corners.
          for (int x0 = 0; x0 < span; x0 += nw) {
            const int gx = (w1 + x0) / nw;
            for (int i = 0; i < nw; ++i) {
              const int x = x0 + i;
              g00[x] = top[gx];
              g01[x] = top[gx + 1];
              g10[x] = bottom[gx];
              g11[x] = bottom[gx + 1];
              wx[x] = static_cast<double>(i) / nw;
            }
          }
          for (int i = 0; i < nw; ++i) {
            uint8_t* const whole = out.row(static_cast<size_t>(yb + i));
            std::fill_n(whole, besideEnd, uint8_t{0});
            std::fill(whole + afterBlocks, whole + width, uint8_t{0});
            uint8_t* row = whole + w1;
            const double wy = static_cast<double>(i) / nw;
            if (border)
              Vectorised([&] { ExpandBorderRow(g00, span, row); });
            else
              Vectorised([&] { ExpandRow(g00, g01, g10, g11, wx, wy, span, row); });
          }
        }
      });

  if (border) {
    int lastRow = h1;  // the first lattice row that no block fills
    while (lastRow + nw < height - h1) lastRow += nw;
    int lastCol = w1;
    while (lastCol + nw < width - w1) lastCol += nw;
    for (int y = 0; y < height; ++y) {
      uint8_t* row = out.row(static_cast<size_t>(y));
      if (y < h1 || y >= lastRow) {
        std::fill_n(row, width, uint8_t{128});
        continue;
      }
      std::fill_n(row, std::min(w1, width), uint8_t{128});
      if (lastCol < width) std::fill(row + lastCol, row + width, uint8_t{128});
    }
  }
}

}  // namespace xel::dualpixel
