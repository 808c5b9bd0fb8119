// The row-band runners: an image is cut into horizontal bands that run at once, the first on the calling
// thread and each other on a thread started for the call. No thread outlives a call. A band whose thread
// cannot start runs on the calling thread instead; an exception in any band is carried to the caller
// after every band has ended.
#pragma once

#include <cstdint>
#include <functional>

#include "core/status.h"

namespace xel {

class CXel4PartProgress;

// The library-wide worker count: the system property when set, clamped to 1..64 as a signed word (so
// values from 2^31 on, being negative, give 1), else the processors.
int GetWorkerThreadCount();
void SetWorkerThreadCount(uint32_t count);
int GetParallelRowsThreadCount();    // 1..16
int GetParallelRowsExThreadCount();  // 1..32
int LimitBandCountByKernel(int threads, int kernelY, int height);

// One band of ParallelRows: rows first..last, inclusive.
struct RowBandJob {
  uint32_t firstRow;
  uint32_t lastRow;
};

// Rows [kernelRows / 2, rows - kernelRows / 2) in up to 16 bands; single = 1 runs one band. No band runs
// when the margins leave no row between them (fewer than kernelRows / 2 * 2 + 1 rows).
void ParallelRows(int rows, int kernelRows, int single, const std::function<void(const RowBandJob&)>& worker);

// One band of ParallelRowsEx: columns [x0, x1) and rows [y0, y1) of a width x height image, and the
// reporter that the band steps once per row (null when the call has none).
struct RowBandJobEx {
  int x0, x1, y0, y1;
  int width, height;
  CXel4PartProgress* progress;

  // Steps the reporter by one row; false when the band must stop.
  bool StepRow() const;
};

struct RowBandsEx {
  int width = 0, height = 0;
  int kernelX = 1, kernelY = 1;
  int priority = 4;  // 1 lowest .. 7 highest; 2 and below also leave one processor free
  int single = 0;    // 1 runs one band on the calling thread
  CXel4PartProgress* progress = nullptr;
};

// Bands of even height in up to 32 bands, none when the row margins leave no row. A worker answers true
// when its band is done; any band that does not, the calling thread's included, makes the result 5.
Status ParallelRowsEx(const RowBandsEx& bands, const std::function<bool(const RowBandJobEx&)>& worker);

// Runs worker(0) .. worker(count - 1) at once, band 0 on the calling thread; true when all answered true.
bool RunBands(int count, int priority, const std::function<bool(int)>& worker);

}  // namespace xel
