// Row bands for the stages: a body per row, run in bands through ParallelRowsEx, stepping the reporter
// once per row; a step that answers non-zero stops the band and the pass returns 5.
#pragma once

#include <cstddef>

#include "core/progress.h"
#include "core/row_bands.h"
#include "core/status.h"

namespace xel::stages {

template <class RowBody>
Status RunRowBands(size_t width, size_t height, CXel4PartProgress* progress, RowBody&& body) {
  if (width == 0 || height == 0) return Status::kOk;
  RowBandsEx bands;
  bands.width = static_cast<int>(width);
  bands.height = static_cast<int>(height);
  bands.progress = progress;
  return ParallelRowsEx(bands, [&](const RowBandJobEx& job) {
    for (int y = job.y0; y < job.y1; ++y) {
      body(static_cast<size_t>(y));
      if (!job.StepRow()) return false;
    }
    return true;
  });
}

}  // namespace xel::stages
