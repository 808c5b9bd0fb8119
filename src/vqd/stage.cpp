#include "vqd/stage.h"

#include <algorithm>
#include <cassert>

#include "core/row_bands.h"

namespace xel::vqd {

RowRange EqualChunk(int first, int last, int n, int k) {
  const int64_t rows = int64_t{last} - first;
  return {static_cast<int>(first + k * rows / n), static_cast<int>(first + (k + 1) * rows / n)};
}

RowRange PairChunk(int first, int last, int n, int k) {
  int h = (last - first) / n;
  h += h & 1;
  const int a = std::min(first + k * h, last);
  const int b = k == n - 1 ? last : std::min(first + (k + 1) * h, last);
  return {a, std::max(a, b)};
}

namespace {

CutBands StageBands(int first, int last, RowRange (*cut)(int, int, int, int)) {
  // No more chunks than rows: an empty chunk would only wake a worker.
  const int n = std::min(GetWorkerThreadCount(), std::max(last - first, 1));
  return CutBands{first, last, std::max(n, 1), cut};
}

}  // namespace

CutBands StageRows(int first, int last) { return StageBands(first, last, &EqualChunk); }

CutBands StageRowPairs(int first, int last) { return StageBands(first, last, &PairChunk); }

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
