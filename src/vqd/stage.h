// The frame every stage of the noise reducer follows: rows are cut into runs, about eight a worker, which
// the calling thread and the pool's workers take as each finishes its last, so that a processor held up
// by another process delays its own run rather than the stage's end; the reporter is stepped by one after
// each row (or row pair) and a run leaves its rows on the first refusal; the stage then steps it once more
// and answers with that:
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

// Chunk k of n equal chunks over [first, last), which differ by at most a row.
RowRange EqualChunk(int first, int last, int n, int k);

// The rows [first, last) of a stage in shared runs of at least kLeastStageRun rows, about
// kStageRunsPerWorker a worker; the pair form's runs have an even length, so that each starts on an even
// offset from first. For the row family of core/rows.h. No stage's bytes depend on where its runs start:
// a run loads the window rows it reads before its first row. At eight a worker the threads' idle time at
// the stages' ends is half what it is at four (the last run of a level-0 smoothing takes tens of
// milliseconds), for one more load of a window's rows a run.
inline constexpr int kStageRunsPerWorker = 8;
inline constexpr int kLeastStageRun = 8;
SharedRuns StageRows(int first, int last);
SharedRuns StageRowPairs(int first, int last);

// The stop of a stage's rows: the reporter stepped after each row, a refusal ending the run.
inline CXel4PartProgress* StageSteps(const StageContext& context) { return context.reporter; }

// Copies each image into the image of the same size at its index, all of one height, the rows shared over the stage's
// chunks so that no plane's copy waits on the calling thread alone. It steps no reporter: it is part of a stage.
void CopyImages(std::span<const ConstView> from, std::span<const View> to);

}  // namespace xel::vqd
