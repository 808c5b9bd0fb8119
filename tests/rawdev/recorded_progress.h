// A stage reporter for the tests: it notes every step and answers a cancel from the `stopAt`-th on.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "core/progress.h"

namespace xel::rawdev {

class RecordedProgress final : public StageProgress {
 public:
  explicit RecordedProgress(size_t stopAt = std::numeric_limits<size_t>::max()) : stopAt_(stopAt) {}
  Status Step(double units) override {
    steps.push_back(units);
    return steps.size() < stopAt_ ? Status::kOk : Status::kCancelled;
  }
  std::vector<double> steps;

 private:
  size_t stopAt_;
};

}  // namespace xel::rawdev
