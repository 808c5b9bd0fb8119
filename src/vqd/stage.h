// The frame every stage of the noise reducer follows: rows are cut into one chunk per worker, the first
// chunk runs on the calling thread and each other on a thread of its own for the stage; a row body calls
// the progress function after each row (or row pair) and leaves its chunk on the first refusal; the stage
// then asks the progress function once more and answers with that.
#pragma once

#include <cstdint>
#include <functional>

#include "core/status.h"

namespace xel::vqd {

struct Registers;

// Answers kOk to go on; once it has refused it keeps refusing. Called from every worker of a stage.
using Progress = std::function<Status()>;

// What every stage reads of one call.
struct StageContext {
  const Registers* registers = nullptr;
  Progress progress;
  bool threaded = true;  // false runs every stage on the calling thread
};

struct RowRange {
  int first, end;  // [first, end)
};

// Chunk k of n over [first, last): equal chunks differ by at most a row; pair chunks start on even offsets.
RowRange EqualChunk(int first, int last, int n, int k);
RowRange PairChunk(int first, int last, int n, int k);

using ChunkBody = std::function<void(int first, int end)>;
void RunStageRows(const StageContext& context, int first, int last, const ChunkBody& body);
void RunStageRowPairs(const StageContext& context, int first, int last, const ChunkBody& body);

// Calls row(y) for y = first, first + step, ... below end, asking the progress function after each;
// false when it refused.
template <class Row>
bool ForEachRowOfChunk(const StageContext& context, int first, int end, int step, Row&& row) {
  for (int y = first; y < end; y += step) {
    row(y);
    if (!IsOk(context.progress())) return false;
  }
  return true;
}

// One pass of a stage: the rows, then the stage's own progress call.
template <class Row>
Status RunRowPass(const StageContext& context, int first, int last, Row&& row) {
  RunStageRows(context, first, last, [&](int a, int b) { ForEachRowOfChunk(context, a, b, 1, row); });
  return context.progress();
}

}  // namespace xel::vqd
