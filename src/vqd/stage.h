// The frame every stage of the noise reducer follows: rows are cut into one chunk per worker, the first
// chunk runs on the calling thread and each other on a thread of its own for the stage; a row body calls
// the progress function after each row (or row pair) and leaves its chunk on the first refusal; the stage
// then asks the progress function once more and answers with that:
//   static_cast<void>(ForEachRow(StageRows(context, 0, height), StageSteps(context), row));
//   return context.progress();
#pragma once

#include <cstdint>
#include <functional>

#include "core/rows.h"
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

// Chunk k of n over [first, last): equal chunks differ by at most a row; pair chunks start on even offsets.
RowRange EqualChunk(int first, int last, int n, int k);
RowRange PairChunk(int first, int last, int n, int k);

// The rows [first, last) of a stage in one chunk per worker (one when the call is not threaded), cut
// equally or in row pairs; for the row family of core/rows.h.
CutBands StageRows(const StageContext& context, int first, int last);
CutBands StageRowPairs(const StageContext& context, int first, int last);

// The stop of a stage's rows: the progress function asked after each row, a refusal ending the chunk.
inline auto StageSteps(const StageContext& context) {
  return AfterEachRow{[&context] { return IsOk(context.progress()); }};
}

}  // namespace xel::vqd
