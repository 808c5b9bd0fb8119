// The frame every stage of the noise reducer follows: rows are cut into one chunk per worker, the chunks
// run over the worker pool that the call holds (the calling thread taking its share); the reporter is
// stepped by one after each row (or row pair) and a chunk leaves its rows on the first refusal; the stage
// then steps it once more and answers with that:
//   static_cast<void>(ForEachRow(StageRows(0, height), StageSteps(context), row));
//   return context.Step();
#pragma once

#include <cstdint>
#include <span>

#include "core/progress.h"
#include "core/rows.h"
#include "core/status.h"
#include "vqd/lib.h"

namespace xel::vqd {

struct Registers;

// What every stage reads of one call.
struct StageContext {
  const Registers* registers = nullptr;
  // Stepped by one from every worker of a stage; once it has refused it keeps refusing. A null reporter
  // always goes on.
  CXel4PartProgress* reporter = nullptr;

  Status Step() const { return ProgressStepThunk(reporter, 1.0); }
};

// Chunk k of n over [first, last): equal chunks differ by at most a row; pair chunks start on even offsets.
RowRange EqualChunk(int first, int last, int n, int k);
RowRange PairChunk(int first, int last, int n, int k);

// The rows [first, last) of a stage in one chunk per worker (no more chunks than rows), cut
// equally or in row pairs; for the row family of core/rows.h.
CutBands StageRows(int first, int last);
CutBands StageRowPairs(int first, int last);

// The stop of a stage's rows: the reporter stepped after each row, a refusal ending the chunk.
inline CXel4PartProgress* StageSteps(const StageContext& context) { return context.reporter; }

// Copies each image into the image of the same size at its index, all of one height, the rows shared over the stage's
// chunks so that no plane's copy waits on the calling thread alone. It steps no reporter: it is part of a stage.
void CopyImages(std::span<const ConstView> from, std::span<const View> to);

}  // namespace xel::vqd
