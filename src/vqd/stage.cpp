/*
 * Cuts a stage's rows into equal chunks or into shared runs sized from the worker count, and
 * copies sets of planes row by row through those same runs.
 */
#include "vqd/stage.h"

#include <algorithm>
#include <cassert>

#include "core/row_bands.h"

namespace xel::vqd {

RowRange EqualChunk(int first, int last, int n, int k) {
  // Each chunk ends where the next begins, so no row is lost or doubled: 10 rows in 4 chunks end
  // at 2, 5, 7 and 10.
  const int64_t rows = int64_t{last} - first;
  return {static_cast<int>(first + k * rows / n), static_cast<int>(first + (k + 1) * rows / n)};
}

namespace {

SharedRuns StageRuns(int first, int last, bool pairs) {
  const int64_t rows = std::max<int64_t>(int64_t{last} - first, 1);
  const int64_t runs = int64_t{std::max(GetWorkerThreadCount(), 1)} * kStageRunsPerWorker;
  // Rounded up, so 1000 rows on 4 workers make runs of 32.
  int64_t run = std::max<int64_t>((rows + runs - 1) / runs, kLeastStageRun);
  if (pairs) run += run & 1;
  return SharedRuns{first, last, static_cast<int>(run)};
}

}  // namespace

SharedRuns StageRows(int first, int last) { return StageRuns(first, last, false); }

SharedRuns StageRowPairs(int first, int last) { return StageRuns(first, last, true); }

void CopyImages(std::span<const ConstView> from, std::span<const View> to) {
  assert(from.size() == to.size());
  if (from.empty()) return;
  ForEachRow(StageRows(0, Height(from[0])), [&](int y) {
    for (size_t k = 0; k < from.size(); ++k) {
      assert(Width(from[k]) == Width(to[k]) && Height(from[k]) == Height(to[k]) && Height(from[k]) == Height(from[0]));
      std::copy(from[k].row(y), from[k].row(y) + Width(from[k]), to[k].row(y));
    }
  });
}

}  // namespace xel::vqd
