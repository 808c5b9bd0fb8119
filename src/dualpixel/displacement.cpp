// The displacement map: an object out of focus appears shifted horizontally between the A and B halves.
// Both halves are smoothed and band-passed along the rows, a block matcher finds the shift of each block
// on a regular grid where there is contrast enough, and the block values are spread back to the pixels
// on a signed 8-bit scale of 127 / 6 a pixel.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/cpu.h"
#include "core/thread_pool.h"
#include "dualpixel/row_kernels.h"
#include "dualpixel/stage.h"

namespace xel::dualpixel {
namespace {

constexpr int kOffsets = 12;  // relative shifts -12 .. +11 in steps of 2, and the odd ones between

// The 3 x 3 binomial of the samples (0 on the outermost ring), then along each row the sum of the 16
// taps around x for 7 <= x < width - 8, the other columns keeping the smoothed value. Row by row: each
// band smooths a row into its scratch row and filters it from there.
Plane<float> SmoothAndFilterRows(PlaneView<const int16_t> in, const double taps64[16]) {
  const int width = static_cast<int>(in.width());
  const int height = static_cast<int>(in.height());
  float taps[16];
  for (int t = 0; t < 16; ++t) taps[t] = static_cast<float>(taps64[t]);
  Plane<float> out = Plane<float>::Create(in.width(), in.height());
  const bool smoothed = width >= 3 && height >= 3;
  ForEachRowRange(height, [&](int first, int end) {
    const Buffer<float> scratch = AllocateBuffer<float>(in.width());
    float* src = scratch.get();
    for (int y = first; y < end; ++y) {
      std::fill_n(src, width, 0.0f);
      if (smoothed && y > 0 && y < height - 1) {
        const int16_t* up = in.row(y - 1);
        const int16_t* mid = in.row(y);
        const int16_t* down = in.row(y + 1);
        Vectorised([&] {
          for (int x = 1; x < width - 1; ++x) {
            const int32_t sum = up[x - 1] + 2 * up[x] + up[x + 1] + 2 * (mid[x - 1] + 2 * mid[x] + mid[x + 1]) +
                                down[x - 1] + 2 * down[x] + down[x + 1];
            src[x] = static_cast<float>(sum) / 16.0f;
          }
        });
      }
      float* dst = out.row(static_cast<size_t>(y));
      for (int x = 0; x < width; ++x) dst[x] = x < 7 || x >= width - 8 ? src[x] : 0.0f;
      Vectorised([&] { FilterRow(src, dst, 7, width - 8, 7, 16, [&taps](int t) { return taps[t]; }); });
    }
  });
  return out;
}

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
BlockMatch MatchWindow(const Plane<float>& a, const Plane<float>& b, int xc, int yc, const Window& w) {
  double s0[kOffsets] = {}, s1[kOffsets] = {};
  for (int r = -w.halfRows; r <= w.halfRows; ++r) {
    const float* ra = a.row(static_cast<size_t>(yc + r)) + (xc - w.halfCols);
    const float* rb = b.row(static_cast<size_t>(yc + r)) + (xc - w.halfCols);
    for (int t = 0; t < kOffsets; ++t) {
      const int d = t - kOffsets / 2;
      double even = 0, odd = 0;
      for (int j = 0; j < w.sumCols; ++j) {
        const double va = ra[j + w.base + d];
        even += std::fabs(va - static_cast<double>(rb[j + w.base - d]));
        odd += std::fabs(va - static_cast<double>(rb[j + w.base - 1 - d]));
      }
      s0[t] += even;
      s1[t] += odd;
    }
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
  const Plane<float> a = SmoothAndFilterRows(stage.planeA.data, mp.displacementBpf);
  const Plane<float> b = SmoothAndFilterRows(stage.planeB.data, mp.displacementBpf);
  const int gw = width / nw;
  const int gh = height / nw;
  Plane<double> grid =
      Plane<double>::Zeroed(static_cast<size_t>(std::max(gw, 1)), static_cast<size_t>(std::max(gh, 1)));
  const Window first{h1, w1, nw, (2 * w1 + 1 - nw) / 2};
  const Window second{nw, w2, 2 * nw, (2 * w2 + 1 - 2 * nw) / 2};
  const double unusable = border ? -47 : 0;

  // Matching costs follow the scene (only contrasted blocks are matched), so the lattice rows are dealt
  // out in turn: each share of the pool gets rows from every part of the frame.
  const int latticeRows = height - h1 > h1 ? (height - h1 - h1 - 1) / nw + 1 : 0;
  constexpr int kDeal = 16;
  const int perDeal = (latticeRows + kDeal - 1) / kDeal;
  ParallelFor(0, kDeal * perDeal, [&](int k) {
    const int j = k % kDeal * perDeal + k / kDeal;
    if (j >= latticeRows) return;
    const int y = h1 + j * nw;
    for (int xc = w1; xc < width - w1; xc += nw) {
      double value = unusable;
      if (stage.contrastMap.row(static_cast<size_t>(y))[xc] / 255.0 >= mp.displacementMincon) {
        BlockMatch m = MatchWindow(a, b, xc, y, first);
        if (!m.usable && y >= nw && y < height - nw && xc >= w2 && xc < width - w2)
          m = MatchWindow(a, b, xc, y, second);
        if (m.usable) value = m.shift;
      }
      grid.row(static_cast<size_t>(y / nw))[xc / nw] = value;
    }
  });

  ForEachRow(height, [&](int y) { std::fill_n(out.row(static_cast<size_t>(y)), width, uint8_t{0}); });
  // Each lattice block of nw x nw pixels takes the bilinear mix of its four grid corners (the first corner
  // alone on the border scale). A band works on whole block rows: it lays the corners and the horizontal
  // weight of every column out once per block row, and then makes each of the block row's pixel rows in
  // one widened loop.
  const int blockRows = height - 2 * h1 - nw > 0 ? (height - 2 * h1 - nw - 1) / nw + 1 : 0;
  const int blockCols = width - 2 * w1 - nw > 0 ? (width - 2 * w1 - nw - 1) / nw + 1 : 0;
  const int span = blockCols * nw;  // columns w1 .. w1 + span - 1
  ForEachRowRange(blockRows, [&](int first, int end) {
    const Buffer<double> lanes = AllocateBuffer<double>(static_cast<size_t>(span) * 5);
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
      for (int x = 0; x < span; ++x) {
        const int gx = (w1 + x / nw * nw) / nw;
        g00[x] = top[gx];
        g01[x] = top[gx + 1];
        g10[x] = bottom[gx];
        g11[x] = bottom[gx + 1];
        wx[x] = static_cast<double>(x % nw) / nw;
      }
      for (int i = 0; i < nw; ++i) {
        uint8_t* row = out.row(static_cast<size_t>(yb + i)) + w1;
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
