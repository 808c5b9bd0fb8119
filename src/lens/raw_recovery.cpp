// Each worker takes a range of the four planes' rows and makes the rows of its quarter plane that the
// kernels reach, padded by the largest kernel's half size (real samples beyond the area where the valid
// area allows, else the edge repeated), as doubles in a ring of its own: a row is made once as the window
// moves down, and no plane of doubles is held. The samples are read from the planes' unchanged copy and
// the results written to the planes, so a worker's rows never reach what another has written. A row of
// output is cut into runs of samples that share their zone cell and triangle; each kernel of the run is
// applied to the whole run at once, eight neighbouring samples per step, so that every sample still sums
// its taps in the kernel's own order. Each kernel's result is limited to 0..32767 and truncated before the
// blend, and the blend is limited and truncated again.
#include "lens/raw_recovery.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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
using Lanes = double __attribute__((vector_size(32)));

// LimitSample in every lane: 0 for NaN and below, 32767 from there on, truncated between.
[[gnu::always_inline]] inline Lanes LimitLanes(Lanes v) {
  const Lanes positive = v > 0 ? v : Lanes{};
  const Lanes held = positive >= 32767 ? Lanes{} + 32767.0 : positive;
  return lanes::ToDouble(lanes::ToInt(held));
}

// The kernel at kBlocks blocks of four samples, block b from padded column left[b] on into out[b]: a run's
// groups of eight neighbouring blocks and the blocks left after them alike. The blocks go through the taps
// together, so that their sums are in flight at once (eight hide the latency of the additions) rather than
// one block's after another's.
template <int kBlocks>
inline void ApplyKernelToBlocks(const double* const* window, const Kernel& kernel, const int32_t* left,
                                double* const* out) {
  Lanes sum[kBlocks] = {};
  for (int32_t j = 0; j < kernel.height; ++j) {
    const double* row[kBlocks];
    for (int b = 0; b < kBlocks; ++b) row[b] = window[j] + left[b];
    const double* taps = kernel.taps + static_cast<ptrdiff_t>(j) * kernel.width;
    for (int32_t i = 0; i < kernel.width; ++i) {
      const Lanes t = {taps[i], taps[i], taps[i], taps[i]};
      for (int b = 0; b < kBlocks; ++b) sum[b] += t * lanes::Load<Lanes>(row[b] + i);
    }
  }
  for (int b = 0; b < kBlocks; ++b) lanes::Store(out[b], LimitLanes(sum[b]));
}

// The same for 1 to 8 blocks.
template <int kBlocks = 8>
void ApplyKernelToBlocks(int blocks, const double* const* window, const Kernel& kernel, const int32_t* left,
                         double* const* out) {
  if constexpr (kBlocks > 1) {
    if (blocks < kBlocks) return ApplyKernelToBlocks<kBlocks - 1>(blocks, window, kernel, left, out);
  }
  ApplyKernelToBlocks<kBlocks>(window, kernel, left, out);
}

// The kernel applied at `count` neighbouring samples from padded column x on, window[0] being the padded
// row of the kernel's top tap row; out receives the limited, truncated results. The samples left over by the
// blocks of four take one more block that ends at the run's end, held within the row's columns
// [rowStart, rowEnd) where a run shorter than four lies at its start: the block's other lanes sum as the
// samples they overlap would and are not kept. A row of fewer than four samples goes one sample at a time.
void ApplyKernelToRun(const double* const* window, const Kernel& kernel, int32_t x, int32_t count, int32_t rowStart,
                      int32_t rowEnd, double* __restrict out) {
  const int32_t left = x - kernel.width / 2;
  int32_t done = 0;
  int32_t lefts[8];
  double* outs[8];
  for (; done + 32 <= count; done += 32) {
    for (int b = 0; b < 8; ++b) lefts[b] = left + done + 4 * b, outs[b] = out + done + 4 * b;
    ApplyKernelToBlocks<8>(window, kernel, lefts, outs);
  }
  if (done == count) return;
  if (rowEnd - rowStart >= 4) {
    // At most seven whole blocks are left, and the last one that ends at the run's end.
    int blocks = 0;
    for (; done + 4 <= count; done += 4, ++blocks) lefts[blocks] = left + done, outs[blocks] = out + done;
    double last[4];
    const int32_t first = std::clamp(x + count - 4, rowStart, rowEnd - 4);
    if (done < count) lefts[blocks] = first - kernel.width / 2, outs[blocks] = last, ++blocks;
    ApplyKernelToBlocks(blocks, window, kernel, lefts, outs);
    for (; done < count; ++done) out[done] = last[x + done - first];
    return;
  }
  for (; done < count; ++done) {
    double sum = 0;
    for (int32_t j = 0; j < kernel.height; ++j) {
      const double* row = window[j] + left + done;
      const double* taps = kernel.taps + static_cast<ptrdiff_t>(j) * kernel.width;
      for (int32_t i = 0; i < kernel.width; ++i) sum += taps[i] * row[i];
    }
    out[done] = LimitSample(sum);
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
// (the tallest kernel's rows, with one more above for an even height). They are held in a ring, so that
// going down one row makes one padded row.
class PaddedWindow {
 public:
  PaddedWindow(int32_t halfW, int32_t halfH, int32_t columns)
      : rows_(2 * halfH + 2),
        width_(columns + 2 + 2 * halfW),
        store_(AllocateBuffer<double>(static_cast<size_t>(rows_) * static_cast<size_t>(width_))),
        window_(AllocateBuffer<const double*>(static_cast<size_t>(rows_))) {}

  // The padded rows of output row r of job, top first.
  const double* const* At(const PlaneJob& job, int32_t r) {
    if (&job != job_ || r != next_) {
      for (int32_t k = 0; k < rows_; ++k) MakePaddedRow(job, r + k, width_, Slot(r + k));
    } else {
      MakePaddedRow(job, r + rows_ - 1, width_, Slot(r + rows_ - 1));
    }
    job_ = &job;
    next_ = r + 1;
    for (int32_t k = 0; k < rows_; ++k) window_[k] = Slot(r + k);
    return window_.get();
  }

 private:
  double* Slot(int32_t y) { return store_.get() + static_cast<size_t>(y % rows_) * static_cast<size_t>(width_); }

  int32_t rows_, width_;
  Buffer<double> store_;
  Buffer<const double*> window_;
  const PlaneJob* job_ = nullptr;
  int32_t next_ = 0;
};

// A worker's rows of kernel results and zone places, and its padded rows.
struct Scratch {
  Buffer<double> values;  // four runs of kernel results
  Buffer<int32_t> cell;
  Buffer<uint8_t> triangle;
  Buffer<double> fx, w1, w2;
  PaddedWindow window;
};

class ZoneRecovery {
 public:
  ZoneRecovery(const RecoveryGeometry& geometry, const XelRecoveryFilter& filter, const std::vector<Kernel>& kernels)
      : g_(geometry), filter_(filter), kernels_(kernels) {
    const int32_t columns = filter.zoneColumns, rows = filter.zoneRows;
    zoneW_ = geometry.frameWidth / std::max(columns - 1, 1);
    zoneH_ = geometry.frameHeight / std::max(rows - 1, 1);
  }
  bool Spaced() const { return zoneW_ > 0 && zoneH_ > 0; }

  static Scratch MakeScratch(int32_t columns, int32_t halfW, int32_t halfH) {
    return {AllocateBuffer<double>(4 * static_cast<size_t>(columns)),
            AllocateBuffer<int32_t>(columns),
            AllocateBuffer<uint8_t>(columns),
            AllocateBuffer<double>(columns),
            AllocateBuffer<double>(columns),
            AllocateBuffer<double>(columns),
            PaddedWindow(halfW, halfH, columns)};
  }

  void Row(const PlaneJob& job, int32_t r, Scratch& s) const {
    const int32_t columns = filter_.zoneColumns;
    const int32_t mosaicRow = 2 * (job.firstRow + r) + job.pr;
    const ZoneAxis ay = LocateOnAxis(g_.regionY + mosaicRow - g_.area.top, zoneH_, filter_.zoneRows);
    const double fy = ay.fraction;
    for (int32_t c = 0; c < job.columns; ++c) {
      const int32_t mosaicColumn = 2 * (job.firstColumn + c) + job.pc;
      const ZoneAxis ax = LocateOnAxis(g_.regionX + mosaicColumn - g_.area.left, zoneW_, columns);
      s.cell[c] = ax.cell;
      s.fx[c] = ax.fraction;
      if (g_.blend == ZoneBlend::kBilinear) {
        s.triangle[c] = kFourCorners;
      } else {
        const Triangle t = ChooseTriangle(g_.blend, ax.farHalf, ay.farHalf, ax.fraction, fy);
        s.triangle[c] = t;
        TriangleWeights(t, ax.fraction, fy, s.w1[c], s.w2[c]);
      }
    }
    const double* const* window = s.window.At(job, r);
    uint16_t* out = job.plane.row(static_cast<size_t>(job.firstRow + r)) + job.firstColumn;
    const int32_t nodeColumns = std::max(columns, 1);
    for (int32_t start = 0; start < job.columns;) {
      int32_t end = start + 1;
      while (end < job.columns && s.cell[end] == s.cell[start] && s.triangle[end] == s.triangle[start]) ++end;
      const int32_t count = end - start;
      // The corner kernels, as 2 x row + column of the cell: K00, K01, K10, K11.
      const int32_t cx = s.cell[start];
      const int32_t nx = filter_.zoneColumns < 2 ? cx : cx + 1;
      const int32_t cy = ay.cell, ny = filter_.zoneRows < 2 ? cy : ay.next;
      const int32_t corner[4] = {cy * nodeColumns + cx, cy * nodeColumns + nx, ny * nodeColumns + cx,
                                 ny * nodeColumns + nx};
      // Each kernel with the padded row of its top tap row: the sample sits at its centre row height / 2.
      const auto apply = [&](int k, double* values) {
        const Kernel& kernel = kernels_[corner[k] * kKernelPlanes + job.kernelPlane];
        const int32_t x = job.halfW + 1 + start, rowStart = job.halfW + 1;
        ApplyKernelToRun(window + (job.halfH + 1 - kernel.height / 2), kernel, x, count, rowStart,
                         rowStart + job.columns, values);
      };
      double* v[4] = {s.values.get(), s.values.get() + job.columns, s.values.get() + 2 * job.columns,
                      s.values.get() + 3 * job.columns};
      if (s.triangle[start] == kFourCorners) {
        for (int k = 0; k < 4; ++k) apply(k, v[k]);
        for (int32_t q = 0; q < count; ++q) {
          const double k00 = v[0][q], k01 = v[1][q], k10 = v[2][q], k11 = v[3][q], fx = s.fx[start + q];
          const double value = k00 + (k01 - k00) * fx + (k10 - k00) * fy + (k11 + k00 - k01 - k10) * fx * fy;
          out[start + q] = static_cast<uint16_t>(LimitSample(value));
        }
      } else {
        const int* corners = kTriangleCorners[s.triangle[start]];
        for (int k = 0; k < 3; ++k) apply(corners[k], v[k]);
        for (int32_t q = 0; q < count; ++q) {
          const double w1 = s.w1[start + q], w2 = s.w2[start + q];
          // Written as the weights' sum: where the three results agree it may come out just below them
          // and truncate to one less.
          const double value = v[0][q] * (1 - w1 - w2) + v[1][q] * w1 + v[2][q] * w2;
          out[start + q] = static_cast<uint16_t>(LimitSample(value));
        }
      }
      start = end;
    }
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

// Checks every kernel and makes the reversed copies; false for a filter that cannot be applied.
bool ReverseKernels(const XelRecoveryFilter& filter, Buffer<double>& store, std::vector<Kernel>& kernels,
                    int32_t& halfW, int32_t& halfH) {
  if (filter.entries == nullptr || filter.zoneColumns < 1 || filter.zoneRows < 1 || filter.planes != kKernelPlanes)
    return false;
  const int32_t count = EntryCount(filter);
  if (count != static_cast<int64_t>(filter.zoneColumns) * filter.zoneRows * kKernelPlanes) return false;
  int64_t taps = 0;
  int32_t widest = 1, tallest = 1;
  for (int32_t k = 0; k < count; ++k) {
    const XelRecoveryFilterEntry& e = filter.entries[k];
    if (e.taps == nullptr || e.width < 1 || e.height < 1 || e.width > kLargestKernelSide ||
        e.height > kLargestKernelSide)
      return false;
    for (int64_t t = 0; t < int64_t{e.width} * e.height; ++t)
      if (!std::isfinite(e.taps[t])) return false;
    taps += int64_t{e.width} * e.height;
    widest = std::max(widest, e.width);
    tallest = std::max(tallest, e.height);
  }
  halfW = (widest - 1) / 2;
  halfH = (tallest - 1) / 2;
  store = AllocateBuffer<double>(static_cast<size_t>(taps));
  kernels.resize(static_cast<size_t>(count));
  double* next = store.get();
  for (int32_t k = 0; k < count; ++k) {
    const XelRecoveryFilterEntry& e = filter.entries[k];
    const int64_t n = int64_t{e.width} * e.height;
    std::reverse_copy(e.taps, e.taps + n, next);
    kernels[k] = {next, e.width, e.height};
    next += n;
  }
  return true;
}

}  // namespace

bool RecoveryFilterUsable(const XelRecoveryFilter& filter) {
  Buffer<double> store;
  std::vector<Kernel> kernels;
  int32_t halfW = 0, halfH = 0;
  return ReverseKernels(filter, store, kernels, halfW, halfH);
}

Status RecoverQuarterPlanes(const RecoveryGeometry& geometry, const XelRecoveryFilter& filter,
                            const QuarterPlanes& source, const QuarterPlanes& planes, CancelWord cancel) {
  constexpr Status kUnusable = Status::kStageFailed;
  const SampleRect& area = geometry.area;
  if (area.width < 2 || area.height < 2 || area.left < 0 || area.top < 0) return kUnusable;
  Buffer<double> store;
  std::vector<Kernel> kernels;
  int32_t halfW = 0, halfH = 0;
  if (!ReverseKernels(filter, store, kernels, halfW, halfH)) return kUnusable;
  const ZoneRecovery recovery(geometry, filter, kernels);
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
    jobs[p] = {source.plane[p],
               planes.plane[p],
               p / 2,
               (p % 2) ^ 1,
               p == 0   ? 0
               : p == 3 ? 2
                        : 1,
               halfW,
               halfH,
               area.top / 2,
               area.left / 2,
               rows,
               columns,
               {}};
    jobs[p].margins = AvailableMargins(geometry, jobs[p]);
  }
  // The four planes' rows one after the other, a range to each worker; each row is computed whole by one
  // worker, so the thread count changes nothing in the result.
  return ForEachRowRangeUntil(PoolRows{0, 4 * rows}, [&](int first, int end) {
    Scratch scratch = ZoneRecovery::MakeScratch(columns, halfW, halfH);
    bool goOn = true;
    Vectorised([&] {
      for (int row = first; row < end && goOn; ++row) {
        recovery.Row(jobs[row / rows], row % rows, scratch);
        goOn = !cancel.IsSet();
      }
    });
    return goOn;
  });
}

}  // namespace xel::lens
