// Each worker takes runs of the four planes' rows and makes the rows of a quarter plane that the kernels
// reach, padded by the largest kernel's half size (real samples beyond the area where the valid area
// allows, else the edge repeated), as doubles in a ring of its own: a row is made once as the window moves
// down a run, and no plane of doubles is held. The samples are read from the planes' unchanged copy and
// the results written to the planes, so a worker's rows never reach what another has written. Two
// neighbouring output rows in the same row of zone cells go together, each window row loaded once for the
// taps of both. A row of output is cut into runs of samples that share their zone cell; each corner kernel
// is applied to all the samples of the run that blend it at once, blocks of four neighbouring samples per
// step, so that every sample still sums its taps in the kernel's own order. Each kernel's result is limited
// to 0..32767 and truncated before the blend, and the blend is limited and truncated again.
#include "lens/raw_recovery.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/cpu.h"
#include "core/lanes.h"
#include "core/memory.h"
#include "core/rows.h"
#include "lens/recovery_filter.h"

namespace xel::lens {
namespace {

constexpr int32_t kKernelPlanes = 3;  // red, green, blue
constexpr int32_t kLargestKernelSide = 4095;
// Rows of output a worker takes at a time: enough that making a run's first window rows costs little,
// few enough that the workers finish together.
constexpr int kRunRows = 32;

// 0..32767, truncated; NaN gives 0.
inline double LimitSample(double v) {
  if (!(v > 0)) return 0;
  return v >= 32767 ? 32767 : static_cast<double>(static_cast<int32_t>(v));
}

// A kernel with its taps reversed, so that summing tap x sample over the window is a convolution.
struct Kernel {
  const double* taps;
  int32_t width, height;
};

// The kernels of one triangle (or the four corners) and the weights of the corners.
enum Triangle : uint8_t {
  kCorner00 = 0,  // K00, K01, K10 with weights fx, fy
  kCorner11 = 1,  // K11, K10, K01 with 1 - fx, 1 - fy
  kCorner01 = 2,  // K01, K00, K11 with 1 - fx, fy
  kCorner10 = 3,  // K10, K11, K00 with fx, 1 - fy
  kFourCorners = 4,
};
constexpr int kTriangleCorners[4][3] = {{0, 1, 2}, {3, 2, 1}, {1, 0, 3}, {2, 3, 0}};  // as 2 x row + column

struct ZoneAxis {
  int32_t cell;     // the node before the sample
  int32_t next;     // the node after it
  double fraction;  // 0 at cell, 1 at next
  bool farHalf;     // right or lower half of the grid
};

// The zone cell of a position along one axis of a grid of `nodes` nodes `spacing` apart.
ZoneAxis LocateOnAxis(int32_t position, int32_t spacing, int32_t nodes, double margin = 0) {
  ZoneAxis axis{0, 0, 0.0, false};
  if (nodes < 2) return axis;
  int32_t cell = position / spacing;
  double fraction = static_cast<double>(position % spacing) / spacing;
  fraction = margin == 0.5 ? 0.0 : std::clamp((fraction - margin) / (1 - 2 * margin), 0.0, 1.0);
  if (cell < 0) cell = 0, fraction = 0;
  if (cell > nodes - 2) fraction = 1;
  cell = std::min(cell, nodes - 2);
  axis.cell = cell;
  axis.next = cell + 1;
  axis.fraction = fraction;
  axis.farHalf = cell >= nodes / 2;
  return axis;
}

// Which triangle of its cell a sample uses; the two blends split the quadrants' cells along opposite
// diagonals. The tests are kept exactly as they are, ties included.
Triangle ChooseTriangle(ZoneBlend blend, bool right, bool lower, double fx, double fy) {
  const bool alongAntiDiagonal = blend == ZoneBlend::kTriangles ? right == lower : right != lower;
  if (alongAntiDiagonal) return fx + fy < 1 ? kCorner00 : kCorner11;
  // Along the main diagonal; the upper-right (first blend) and lower-right (second) quadrants test it
  // one way, the others the other way.
  const bool firstForm = blend == ZoneBlend::kTriangles ? right && !lower : right && lower;
  if (firstForm) return (1 - fx) + fy < 1 ? kCorner01 : kCorner10;
  return fx < fy ? kCorner10 : kCorner01;
}

void TriangleWeights(Triangle t, double fx, double fy, double& w1, double& w2) {
  switch (t) {
    case kCorner00:
      w1 = fx, w2 = fy;
      break;
    case kCorner11:
      w1 = 1 - fx, w2 = 1 - fy;
      break;
    case kCorner01:
      w1 = 1 - fx, w2 = fy;
      break;
    default:
      w1 = fx, w2 = 1 - fy;
      break;
  }
}

}  // namespace

ZoneTriangle SelectZoneTriangle(int32_t x, int32_t y, int32_t zoneW, int32_t zoneH, int32_t columns, int32_t rows,
                                double margin, ZoneBlend blend) {
  const ZoneAxis ax = LocateOnAxis(x, zoneW, columns, margin), ay = LocateOnAxis(y, zoneH, rows, margin);
  const Triangle t = ChooseTriangle(blend, ax.farHalf, ay.farHalf, ax.fraction, ay.fraction);
  const int32_t nx = columns < 2 ? ax.cell : ax.next, ny = rows < 2 ? ay.cell : ay.next;
  const int32_t corner[4] = {ay.cell * columns + ax.cell, ay.cell * columns + nx, ny * columns + ax.cell,
                             ny * columns + nx};
  ZoneTriangle z;
  for (int k = 0; k < 3; ++k) z.node[k] = corner[kTriangleCorners[t][k]];
  TriangleWeights(t, ax.fraction, ay.fraction, z.w1, z.w2);
  return z;
}

namespace {

// Four neighbouring samples' sums side by side. Each lane adds its own taps in the kernel's order, so the
// result is that of a sample-by-sample loop; the vector type only keeps the compiler from widening the
// tap loop instead, which would cost the additions their order or their speed.
using Lanes = lanes::F64x4;

// LimitSample in every lane: 0 for NaN and below, 32767 from there on, truncated between.
[[gnu::always_inline]] inline Lanes LimitLanes(Lanes v) {
  const Lanes positive = v > 0 ? v : Lanes{};
  const Lanes held = positive >= 32767 ? Lanes{} + 32767.0 : positive;
  return lanes::ToDouble(lanes::ToInt(held));
}

// Adds one window row's samples times tap rows into the blocks' sums of kOutputs output rows, sum[o]
// taking the row taps[o]: each sample is loaded once for all of them, and each sum still takes its taps
// in the kernel's order.
template <int kOutputs, int kBlocks>
[[gnu::always_inline]] inline void AddWindowRow(const double* windowRow, const double* const (&taps)[kOutputs],
                                                int32_t width, const int32_t* left, Lanes (*sum)[kBlocks]) {
  const double* row[kBlocks];
  for (int b = 0; b < kBlocks; ++b) row[b] = windowRow + left[b];
  for (int32_t i = 0; i < width; ++i) {
    Lanes samples[kBlocks];
    for (int b = 0; b < kBlocks; ++b) samples[b] = lanes::Load<Lanes>(row[b] + i);
    // A fence for the compiler alone (no instruction): memory may change across it, so the loaded samples
    // stay in registers for both rows' products, where the compiler would fold a load into each product
    // and load every sample twice.
    if constexpr (kOutputs > 1) std::atomic_signal_fence(std::memory_order_seq_cst);
    for (int o = 0; o < kOutputs; ++o) {
      const Lanes t = {taps[o][i], taps[o][i], taps[o][i], taps[o][i]};
      for (int b = 0; b < kBlocks; ++b) sum[o][b] += t * samples[b];
    }
  }
}

// The kernel at kBlocks blocks of four samples of kOutputs (1 or 2) neighbouring output rows, block b from
// padded column left[b] on into out[o * kBlocks + b]; output row o's kernel rows start at window[o]. A
// run's groups of neighbouring blocks and the blocks left after them alike go through the taps together,
// so that their sums are in flight at once (eight hide the latency of the additions) rather than one
// block's after another's. Two rows take each window row's samples from one load for both rows' taps,
// the first row's tap row j and the second's j - 1: six loads for eight multiplies and additions where
// one row takes nine.
template <int kOutputs, int kBlocks>
inline void ApplyKernelToBlocks(const double* const* window, const Kernel& kernel, const int32_t* left,
                                double* const* out) {
  Lanes sum[kOutputs][kBlocks] = {};
  const int32_t w = kernel.width, h = kernel.height;
  const auto tapRow = [&](int32_t j) { return kernel.taps + static_cast<ptrdiff_t>(j) * w; };
  if constexpr (kOutputs == 1) {
    for (int32_t j = 0; j < h; ++j) AddWindowRow<1, kBlocks>(window[j], {tapRow(j)}, w, left, sum);
  } else {
    AddWindowRow<1, kBlocks>(window[0], {tapRow(0)}, w, left, sum);
    for (int32_t j = 1; j < h; ++j) AddWindowRow<2, kBlocks>(window[j], {tapRow(j), tapRow(j - 1)}, w, left, sum);
    AddWindowRow<1, kBlocks>(window[h], {tapRow(h - 1)}, w, left, sum + 1);
  }
  for (int o = 0; o < kOutputs; ++o)
    for (int b = 0; b < kBlocks; ++b) lanes::Store(out[o * kBlocks + b], LimitLanes(sum[o][b]));
}

// The blocks of a group: eight of one output row or four of each of two keep eight sums in flight.
template <int kOutputs>
constexpr int kGroupBlocks = 8 / kOutputs;

// The same for 1 to kGroupBlocks blocks.
template <int kOutputs, int kBlocks = kGroupBlocks<kOutputs>>
void ApplyKernelToBlocks(int blocks, const double* const* window, const Kernel& kernel, const int32_t* left,
                         double* const* out) {
  if constexpr (kBlocks > 1) {
    if (blocks < kBlocks) return ApplyKernelToBlocks<kOutputs, kBlocks - 1>(blocks, window, kernel, left, out);
  }
  ApplyKernelToBlocks<kOutputs, kBlocks>(window, kernel, left, out);
}

// The kernel applied at `count` neighbouring samples from padded column x on, in kOutputs neighbouring
// output rows: window[o] is the padded row of output row o's top tap row, and out[o] receives that row's
// limited, truncated results. The samples left over by the blocks of four take one more block that ends at
// the run's end, held within the row's columns [rowStart, rowEnd) where a run shorter than four lies at its
// start: the block's other lanes sum as the samples they overlap would and are not kept. A row of fewer
// than four samples goes one sample at a time.
template <int kOutputs>
void ApplyKernelToRun(const double* const* window, const Kernel& kernel, int32_t x, int32_t count, int32_t rowStart,
                      int32_t rowEnd, double* const* out) {
  constexpr int kBlocks = kGroupBlocks<kOutputs>, kGroup = 4 * kBlocks;
  const int32_t left = x - kernel.width / 2;
  int32_t done = 0;
  int32_t lefts[kBlocks];
  double* outs[kOutputs * kBlocks];
  for (; done + kGroup <= count; done += kGroup) {
    for (int b = 0; b < kBlocks; ++b) {
      lefts[b] = left + done + 4 * b;
      for (int o = 0; o < kOutputs; ++o) outs[o * kBlocks + b] = out[o] + done + 4 * b;
    }
    ApplyKernelToBlocks<kOutputs, kBlocks>(window, kernel, lefts, outs);
  }
  if (done == count) return;
  if (rowEnd - rowStart >= 4) {
    // At most kBlocks - 1 whole blocks are left, and the last one that ends at the run's end. The outputs'
    // pointers are laid out for the blocks actually taken.
    int blocks = 0;
    const int32_t whole = done;
    for (; done + 4 <= count; done += 4) lefts[blocks++] = left + done;
    double last[kOutputs][4];
    const int32_t first = std::clamp(x + count - 4, rowStart, rowEnd - 4);
    const bool partial = done < count;
    if (partial) lefts[blocks++] = first - kernel.width / 2;
    for (int o = 0; o < kOutputs; ++o)
      for (int b = 0; b < blocks; ++b)
        outs[o * blocks + b] = partial && b == blocks - 1 ? last[o] : out[o] + whole + 4 * b;
    ApplyKernelToBlocks<kOutputs>(blocks, window, kernel, lefts, outs);
    for (int o = 0; o < kOutputs; ++o)
      for (int32_t q = done; q < count; ++q) out[o][q] = last[o][x + q - first];
    return;
  }
  for (int o = 0; o < kOutputs; ++o)
    for (int32_t q = 0; q < count; ++q) {
      double sum = 0;
      for (int32_t j = 0; j < kernel.height; ++j) {
        const double* row = window[o + j] + left + q;
        const double* taps = kernel.taps + static_cast<ptrdiff_t>(j) * kernel.width;
        for (int32_t i = 0; i < kernel.width; ++i) sum += taps[i] * row[i];
      }
      out[o][q] = LimitSample(sum);
    }
}

struct Margins {
  int32_t top, bottom, left, right;
};

struct PlaneJob {
  PlaneView<const uint16_t> source;  // the quarter plane before the recovery
  PlaneView<uint16_t> plane;         // where its restored samples go
  int32_t pr, pc;                    // mosaic row and column parity of its sites
  int32_t kernelPlane;
  int32_t halfW, halfH;
  int32_t firstRow, firstColumn;  // of the area, in plane samples
  int32_t rows, columns;          // of the area, in plane samples
  Margins margins;                // the real samples the padding takes beyond the area
};

// Padded row y of a job's plane: the area's row with its margins, as doubles; whatever the margins do not
// reach repeats the nearest copied sample, the rows above and below the copied ones repeating the first
// and the last. Padded row halfH + 1 + r, column halfW + 1 + c hold the area's sample (r, c).
void MakePaddedRow(const PlaneJob& job, int32_t y, int32_t width, double* __restrict row) {
  const Margins& m = job.margins;
  const int32_t firstRow = job.halfH + 1 - m.top, lastRow = job.halfH + job.rows + m.bottom;
  const int32_t firstColumn = job.halfW + 1 - m.left, lastColumn = job.halfW + job.columns + m.right;
  const int32_t copied = std::clamp(y, firstRow, lastRow);
  const uint16_t* from = job.source.row(static_cast<size_t>(job.firstRow + copied - job.halfH - 1)) +
                         (job.firstColumn + firstColumn - job.halfW - 1);
  for (int32_t x = 0; x <= lastColumn - firstColumn; ++x) row[firstColumn + x] = static_cast<int16_t>(from[x]);
  std::fill(row, row + firstColumn, row[firstColumn]);
  std::fill(row + lastColumn + 1, row + width, row[lastColumn]);
}

// The padded rows that the kernels reach from one output row: row r reads padded rows r .. r + 2 halfH + 1
// (the tallest kernel's rows, with one more above for an even height); two neighbouring output rows read
// one more. They are held in a ring of that many slots over the padded plane of a job's `rows` output rows,
// so that going down one row makes one padded row.
class PaddedWindow {
 public:
  PaddedWindow(int32_t halfW, int32_t halfH, int32_t rows, int32_t columns)
      : span_(2 * halfH + 2),
        slots_(span_ + 1),
        width_(columns + 2 + 2 * halfW),
        rows_(rows + span_ - 1),
        ring_(static_cast<size_t>(width_), static_cast<size_t>(rows_), static_cast<size_t>(slots_)),
        window_(AllocateBuffer<const double*>(static_cast<size_t>(slots_))) {}

  // The padded rows of output rows r .. r + outputs - 1 of job (outputs 1 or 2), top first.
  const double* const* At(const PlaneJob& job, int32_t r, int32_t outputs) {
    if (&job != job_ || r < first_ || r > end_) job_ = &job, first_ = end_ = r;
    for (const int32_t needed = r + span_ + outputs - 1; end_ < needed; ++end_) {
      assert(end_ < rows_);
      MakePaddedRow(job, end_, width_, ring_.row(end_));
      first_ = std::max(first_, end_ + 1 - slots_);
    }
    for (int32_t k = 0; k < span_ + outputs - 1; ++k) window_[k] = ring_.row(r + k);
    return window_.get();
  }

 private:
  int32_t span_, slots_, width_;
  int32_t rows_;  // of the padded plane
  OwnRowRing<double> ring_;
  Buffer<const double*> window_;
  const PlaneJob* job_ = nullptr;
  int32_t first_ = 0, end_ = 0;  // the padded rows held
};

// The corners a sample of each triangle (or the four) blends, as bits 1 << (2 x row + column).
constexpr uint8_t kCornersUsed[5] = {0b0111, 0b1110, 0b1011, 0b1101, 0b1111};

// The columns [begin, end) of an output row that lie in one zone cell, the same in every row of a job.
struct CellRun {
  int32_t begin, end;
  int32_t cell;  // the node column before them
  bool farHalf;  // right half of the grid
};

// A worker's rows of kernel results for up to two output rows, its job's columns' zone places, and its
// padded rows.
struct Scratch {
  Buffer<double> values;                // each output row's results of the four corner kernels, a row of columns each
  const PlaneJob* columnsOf = nullptr;  // the job whose columns fx and cellRuns describe
  Buffer<double> fx;
  Buffer<CellRun> cellRuns;
  int32_t cellRunCount = 0;
  PaddedWindow window;
};

// The triangles of a cell run's samples in one output row: the columns before `split` take `first`, the
// others `second`. Along a run fx never falls and the cell's half of the grid is the same, so of
// ChooseTriangle's tests fx + fy < 1 and fx < fy hold up to some column and not after it, and
// (1 - fx) + fy < 1 holds from some column on: the run's triangle changes at most once, where halving finds it.
struct RunTriangles {
  uint8_t first, second;
  int32_t split;
};

RunTriangles TrianglesOf(ZoneBlend blend, const CellRun& run, bool lower, double fy, const double* fx) {
  if (blend == ZoneBlend::kBilinear) return {kFourCorners, kFourCorners, run.end};
  const auto at = [&](int32_t c) { return ChooseTriangle(blend, run.farHalf, lower, fx[c], fy); };
  const Triangle first = at(run.begin);
  int32_t low = run.begin + 1, high = run.end;  // the first column of the other triangle lies in [low, high]
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    if (at(middle) == first)
      low = middle + 1;
    else
      high = middle;
  }
  return {first, high < run.end ? at(high) : first, high};
}

// A double in every lane, or the sample itself.
template <class V>
[[gnu::always_inline]] inline V Broadcast(double v) {
  if constexpr (std::is_arithmetic_v<V>)
    return v;
  else
    return V{v, v, v, v};
}

// LimitSample in each lane, then the limited values (whole, 0..32767) as samples.
template <class V>
[[gnu::always_inline]] inline void StoreLimited(uint16_t* out, V v) {
  if constexpr (std::is_arithmetic_v<V>) {
    *out = static_cast<uint16_t>(LimitSample(v));
  } else {
    lanes::Store(out, __builtin_convertvector(lanes::ToInt(LimitLanes(v)), lanes::U16x4));
  }
}

// What one output row blends, a row of columns each: the corner kernels' results (as 2 x row + column of
// the cell) and the columns' fractions; fy is the row's fraction.
struct RowBlend {
  std::array<const double*, 4> corner;
  const double* fx;
  double fy;
};

// Columns [begin, end) of an output row whose samples all blend by `triangle`: the blend of the corner
// kernels' results by the samples' weights, limited and truncated. Four columns at a time, each lane
// making the one-sample form's operations in its order.
void BlendRun(const RowBlend& row, uint8_t triangle, int32_t begin, int32_t end, uint16_t* __restrict out) {
  const auto& corner = row.corner;
  if (triangle == kFourCorners) {
    lanes::ForColumns<Lanes, double, 4>(begin, end, [&](int32_t c, auto lane) {
      using V = typename decltype(lane)::type;
      const V k00 = lanes::Load<V>(corner[0] + c), k01 = lanes::Load<V>(corner[1] + c);
      const V k10 = lanes::Load<V>(corner[2] + c), k11 = lanes::Load<V>(corner[3] + c);
      const V x = lanes::Load<V>(row.fx + c), y = Broadcast<V>(row.fy);
      StoreLimited(out + c, k00 + (k01 - k00) * x + (k10 - k00) * y + (k11 + k00 - k01 - k10) * x * y);
    });
    return;
  }
  const int* corners = kTriangleCorners[triangle];
  const double *a = corner[corners[0]], *b = corner[corners[1]], *cc = corner[corners[2]];
  // The triangle's weights as TriangleWeights makes them: w2 is fy or 1 - fy; w1 is fx or 1 - fx, taken as
  // its value at fx = 0 plus its slope times fx (0 + 1 x fx or 1 + -1 x fx, the same doubles).
  double w1AtZero, w2;
  TriangleWeights(static_cast<Triangle>(triangle), 0, row.fy, w1AtZero, w2);
  const double w1Slope = w1AtZero == 0 ? 1 : -1;
  lanes::ForColumns<Lanes, double, 4>(begin, end, [&](int32_t c, auto lane) {
    using V = typename decltype(lane)::type;
    const V u = Broadcast<V>(w1AtZero) + Broadcast<V>(w1Slope) * lanes::Load<V>(row.fx + c), v = Broadcast<V>(w2);
    // Written as the weights' sum: where the three results agree it may come out just below them and
    // truncate to one less.
    StoreLimited(out + c, lanes::Load<V>(a + c) * (1 - u - v) + lanes::Load<V>(b + c) * u + lanes::Load<V>(cc + c) * v);
  });
}

class ZoneRecovery {
 public:
  ZoneRecovery(const RecoveryGeometry& geometry, const XelRecoveryFilter& filter, const std::vector<Kernel>& kernels)
      : g_(geometry), filter_(filter), kernels_(kernels) {
    const int32_t columns = filter.zoneColumns, rows = filter.zoneRows;
    zoneW_ = geometry.frameWidth / std::max(columns - 1, 1);
    zoneH_ = geometry.frameHeight / std::max(rows - 1, 1);
  }
  bool Spaced() const { return zoneW_ > 0 && zoneH_ > 0; }

  static constexpr int kMostRows = 2;

  static Scratch MakeScratch(int32_t rows, int32_t columns, int32_t halfW, int32_t halfH) {
    const auto n = static_cast<size_t>(columns);
    return {.values = AllocateBuffer<double>(4 * kMostRows * n),
            .fx = AllocateBuffer<double>(n),
            .cellRuns = AllocateBuffer<CellRun>(n),
            .window = PaddedWindow(halfW, halfH, rows, columns)};
  }

  // Restores output row r of job and, when `pair` is set and row r + 1 lies in the same row of zone cells,
  // that row too, the two rows' kernels applied together; answers the count of rows restored.
  int32_t Rows(const PlaneJob& job, int32_t r, bool pair, Scratch& s) const {
    const int32_t columns = filter_.zoneColumns;
    const auto mosaicRow = [&](int32_t row) { return 2 * (job.firstRow + row) + job.pr; };
    const ZoneAxis ay = LocateOnAxis(g_.regionY + mosaicRow(r) - g_.area.top, zoneH_, filter_.zoneRows);
    const ZoneAxis below =
        pair ? LocateOnAxis(g_.regionY + mosaicRow(r + 1) - g_.area.top, zoneH_, filter_.zoneRows) : ay;
    const int32_t outputs = pair && below.cell == ay.cell ? 2 : 1;
    const double fy[2] = {ay.fraction, below.fraction};
    const size_t n = static_cast<size_t>(job.columns);
    // The columns' places are the same in every row of a job.
    if (s.columnsOf != &job) {
      s.cellRunCount = 0;
      for (int32_t c = 0; c < job.columns; ++c) {
        const int32_t mosaicColumn = 2 * (job.firstColumn + c) + job.pc;
        const ZoneAxis ax = LocateOnAxis(g_.regionX + mosaicColumn - g_.area.left, zoneW_, columns);
        s.fx[c] = ax.fraction;
        if (s.cellRunCount == 0 || s.cellRuns[s.cellRunCount - 1].cell != ax.cell)
          s.cellRuns[s.cellRunCount++] = {c, c, ax.cell, ax.farHalf};
        s.cellRuns[s.cellRunCount - 1].end = c + 1;
      }
      s.columnsOf = &job;
    }
    const double* const* window = s.window.At(job, r, outputs);
    const int32_t nodeColumns = std::max(columns, 1);
    const auto values = [&](int32_t o, int k) { return s.values.get() + (4 * o + k) * n; };
    for (int32_t i = 0; i < s.cellRunCount; ++i) {
      const CellRun& run = s.cellRuns[i];
      // The corner kernels, as 2 x row + column of the cell: K00, K01, K10, K11.
      const int32_t cx = run.cell;
      const int32_t nx = filter_.zoneColumns < 2 ? cx : cx + 1;
      const int32_t cy = ay.cell, ny = filter_.zoneRows < 2 ? cy : ay.next;
      const int32_t corner[4] = {cy * nodeColumns + cx, cy * nodeColumns + nx, ny * nodeColumns + cx,
                                 ny * nodeColumns + nx};
      // Each row's triangles, as at most two runs of columns: [begin, split) and [split, end).
      RunTriangles triangles[2];
      for (int32_t o = 0; o < outputs; ++o)
        triangles[o] = TrianglesOf(g_.blend, run, (o == 0 ? ay : below).farHalf, fy[o], s.fx.get());
      const auto forEachTriangleRun = [&](int32_t o, auto&& body) {
        const RunTriangles& t = triangles[o];
        if (run.begin < t.split) body(t.first, run.begin, t.split);
        if (t.split < run.end) body(t.second, t.split, run.end);
      };
      // Each corner's kernel over the columns from the first to the last that blend it, in each row; a
      // sample's result does not depend on the columns taken beside it. Where both rows take a kernel, it
      // goes over both rows' columns at once.
      int32_t from[2][4], to[2][4];
      for (int32_t o = 0; o < outputs; ++o) {
        std::fill_n(from[o], 4, run.end), std::fill_n(to[o], 4, run.begin);
        forEachTriangleRun(o, [&](uint8_t triangle, int32_t begin, int32_t end) {
          for (int k = 0; k < 4; ++k)
            if (kCornersUsed[triangle] >> k & 1) from[o][k] = std::min(from[o][k], begin), to[o][k] = end;
        });
      }
      for (int k = 0; k < 4; ++k) {
        const Kernel& kernel = kernels_[corner[k] * kKernelPlanes + job.kernelPlane];
        // The sample sits at the kernel's centre row height / 2.
        const double* const* top = window + (job.halfH + 1 - kernel.height / 2);
        const int32_t rowStart = job.halfW + 1, rowEnd = rowStart + job.columns;
        if (outputs == 2 && from[0][k] < to[0][k] && from[1][k] < to[1][k]) {
          const int32_t first = std::min(from[0][k], from[1][k]), last = std::max(to[0][k], to[1][k]);
          double* out[2] = {values(0, k) + first, values(1, k) + first};
          ApplyKernelToRun<2>(top, kernel, rowStart + first, last - first, rowStart, rowEnd, out);
        } else {
          for (int32_t o = 0; o < outputs; ++o) {
            if (from[o][k] >= to[o][k]) continue;
            double* out[1] = {values(o, k) + from[o][k]};
            ApplyKernelToRun<1>(top + o, kernel, rowStart + from[o][k], to[o][k] - from[o][k], rowStart, rowEnd, out);
          }
        }
      }
      for (int32_t o = 0; o < outputs; ++o) {
        uint16_t* out = job.plane.row(static_cast<size_t>(job.firstRow + r + o)) + job.firstColumn;
        const RowBlend blend{{values(o, 0), values(o, 1), values(o, 2), values(o, 3)}, s.fx.get(), fy[o]};
        forEachTriangleRun(
            o, [&](uint8_t triangle, int32_t begin, int32_t end) { BlendRun(blend, triangle, begin, end, out); });
      }
    }
    return outputs;
  }

 private:
  const RecoveryGeometry& g_;
  const XelRecoveryFilter& filter_;
  const std::vector<Kernel>& kernels_;
  int32_t zoneW_ = 0, zoneH_ = 0;
};

// Plane rows and columns beyond the area that real samples may fill, at most the kernel's reach and never
// past the plane or the valid area.
Margins AvailableMargins(const RecoveryGeometry& g, const PlaneJob& job) {
  if (!g.useOutside) return {0, 0, 0, 0};
  const SampleRect& a = g.area;
  const SampleRect& v = g.validArea;
  const int32_t L = a.left - v.left, T = a.top - v.top;
  const int32_t R = (v.left + v.width) - (a.left + a.width), B = (v.top + v.height) - (a.top + a.height);
  Margins m;
  m.top = T / 2 + (a.top % 2 != job.pr ? T % 2 : 0);
  m.bottom = B / 2 + (a.top % 2 == job.pr ? B % 2 : 0);
  if (a.top % 2 == 1 && job.pr == 0)
    --m.top;
  else
    --m.bottom;
  m.left = L / 2 + (a.left % 2 != job.pc ? L % 2 : 0);
  m.right = R / 2 + (a.left % 2 == job.pc ? R % 2 : 0);
  if (a.left % 2 == 1 && job.pc == 0)
    --m.left;
  else
    --m.right;
  const auto limit = [](int32_t value, int32_t reach, int32_t inPlane) {
    return std::clamp(value, 0, std::min(reach, std::max(inPlane, 0)));
  };
  const auto planeRows = static_cast<int32_t>(job.plane.height()),
             planeColumns = static_cast<int32_t>(job.plane.width());
  m.top = limit(m.top, job.halfH + 1, job.firstRow);
  m.bottom = limit(m.bottom, job.halfH + 1, planeRows - (job.firstRow + job.rows));
  m.left = limit(m.left, job.halfW + 1, job.firstColumn);
  m.right = limit(m.right, job.halfW + 1, planeColumns - (job.firstColumn + job.columns));
  return m;
}

// The largest kernel's half sizes.
struct KernelReach {
  int32_t halfW, halfH;
};

// Checks the filter's table and every kernel; nothing for a filter that cannot be applied.
std::optional<KernelReach> CheckKernels(const XelRecoveryFilter& filter) {
  if (filter.entries == nullptr || filter.zoneColumns < 1 || filter.zoneRows < 1 || filter.planes != kKernelPlanes)
    return std::nullopt;
  const int32_t count = EntryCount(filter);
  if (count != static_cast<int64_t>(filter.zoneColumns) * filter.zoneRows * kKernelPlanes) return std::nullopt;
  int32_t widest = 1, tallest = 1;
  for (int32_t k = 0; k < count; ++k) {
    const XelRecoveryFilterEntry& e = filter.entries[k];
    if (e.taps == nullptr || e.width < 1 || e.height < 1 || e.width > kLargestKernelSide ||
        e.height > kLargestKernelSide)
      return std::nullopt;
    for (int64_t t = 0; t < int64_t{e.width} * e.height; ++t)
      if (!std::isfinite(e.taps[t])) return std::nullopt;
    widest = std::max(widest, e.width);
    tallest = std::max(tallest, e.height);
  }
  return KernelReach{(widest - 1) / 2, (tallest - 1) / 2};
}

// The reversed copies of a checked filter's kernels, in one block.
struct ReversedKernels {
  Buffer<double> taps;
  std::vector<Kernel> kernels;
};

ReversedKernels ReverseKernels(const XelRecoveryFilter& filter) {
  const int32_t count = EntryCount(filter);
  int64_t taps = 0;
  for (int32_t k = 0; k < count; ++k) taps += int64_t{filter.entries[k].width} * filter.entries[k].height;
  ReversedKernels reversed{AllocateBuffer<double>(static_cast<size_t>(taps)), {}};
  reversed.kernels.resize(static_cast<size_t>(count));
  double* next = reversed.taps.get();
  for (int32_t k = 0; k < count; ++k) {
    const XelRecoveryFilterEntry& e = filter.entries[k];
    const int64_t n = int64_t{e.width} * e.height;
    std::reverse_copy(e.taps, e.taps + n, next);
    reversed.kernels[static_cast<size_t>(k)] = {next, e.width, e.height};
    next += n;
  }
  return reversed;
}

}  // namespace

bool RecoveryFilterUsable(const XelRecoveryFilter& filter) { return CheckKernels(filter).has_value(); }

Status RecoverQuarterPlanes(const RecoveryGeometry& geometry, const XelRecoveryFilter& filter,
                            const QuarterPlanes& source, const QuarterPlanes& planes, CancelWord cancel) {
  constexpr Status kUnusable = Status::kStageFailed;
  const SampleRect& area = geometry.area;
  if (area.width < 2 || area.height < 2 || area.left < 0 || area.top < 0) return kUnusable;
  const std::optional<KernelReach> reach = CheckKernels(filter);
  if (!reach) return kUnusable;
  const int32_t halfW = reach->halfW, halfH = reach->halfH;
  const ReversedKernels reversed = ReverseKernels(filter);
  const ZoneRecovery recovery(geometry, filter, reversed.kernels);
  if (!recovery.Spaced()) return kUnusable;
  const int32_t rows = area.height / 2, columns = area.width / 2;
  if (rows > std::numeric_limits<int32_t>::max() / 4) return kUnusable;  // the four planes' rows are counted as one
  for (int p = 0; p < 4; ++p) {
    const PlaneView<uint16_t>& plane = planes.plane[p];
    if (static_cast<size_t>(area.top / 2 + rows) > plane.height() ||
        static_cast<size_t>(area.left / 2 + columns) > plane.width() || source.plane[p].width() != plane.width() ||
        source.plane[p].height() != plane.height())
      return kUnusable;
  }

  PlaneJob jobs[4];
  for (int p = 0; p < 4; ++p) {
    jobs[p] = {.source = source.plane[p],
               .plane = planes.plane[p],
               .pr = QuarterPlanes::RowParity(p),
               .pc = QuarterPlanes::ColumnParity(p),
               .kernelPlane = QuarterPlanes::KernelPlane(p),
               .halfW = halfW,
               .halfH = halfH,
               .firstRow = area.top / 2,
               .firstColumn = area.left / 2,
               .rows = rows,
               .columns = columns,
               .margins = {}};
    jobs[p].margins = AvailableMargins(geometry, jobs[p]);
  }
  // The four planes' rows one after the other, in runs that the workers take as each finishes its last (a
  // worker's window and rows of results are made once and serve all its runs); each row is computed whole
  // by one worker, so the thread count changes nothing in the result.
  const SharedRuns runs = SharedRuns::OrCaller(0, 4 * rows, static_cast<size_t>(columns), kRunRows);
  return ForEachRunVectorisedUntil(
      runs, [&] { return ZoneRecovery::MakeScratch(rows, columns, halfW, halfH); },
      [&](Scratch& scratch, int first, int end) {
        for (int row = first; row < end;) {
          const bool pair = row + 1 < end && (row + 1) / rows == row / rows;
          row += recovery.Rows(jobs[row / rows], row % rows, pair, scratch);
          if (cancel.IsSet()) return false;
        }
        return true;
      });
}

}  // namespace xel::lens
