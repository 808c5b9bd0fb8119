#include "vqd/stage.h"

#include <algorithm>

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

void RunChunks(const StageContext& context, int first, int last, const ChunkBody& body,
               RowRange (*chunk)(int, int, int, int)) {
  // No more chunks than rows: an empty chunk would only start a thread.
  const int n = context.threaded ? std::min(GetWorkerThreadCount(), std::max(last - first, 1)) : 1;
  if (n <= 1) {
    if (first < last) body(first, last);
    return;
  }
  // A chunk whose thread cannot start runs on the calling thread.
  const bool done = RunBands(n, 4, [&](int k) {
    const RowRange r = chunk(first, last, n, k);
    if (r.first < r.end) body(r.first, r.end);
    return true;
  });
  (void)done;
}

}  // namespace

void RunStageRows(const StageContext& context, int first, int last, const ChunkBody& body) {
  RunChunks(context, first, last, body, &EqualChunk);
}

void RunStageRowPairs(const StageContext& context, int first, int last, const ChunkBody& body) {
  RunChunks(context, first, last, body, &PairChunk);
}

}  // namespace xel::vqd
