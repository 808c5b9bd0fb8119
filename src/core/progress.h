// The progress reporters. The weighted one: a circuit made of parts of unequal cost reports positions on the
// host's scale, and the host's first refusal (a non-zero answer, or 5 when it sets the cancel word to 1) is
// latched and answered from then on without calling the host again. Stages step it from worker threads; the
// host's function is then called from those threads, one call at a time. The counting one: a pipeline that
// steps between its passes, on the calling thread, reports its share of a fixed number of steps.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/status.h"
#include "xel/xelcore.h"

namespace xel {

using HostProgressCallback = XelProgressFn;

struct ProgressPart {
  int32_t weight;  // share of the whole, relative to the sum of all weights
  int32_t steps;   // units of work that complete the part
};

// What a stage steps as it goes: units of its own share of the work. An answer other than kOk stops the
// stage; the reporter keeps answering it from then on.
class StageProgress {
 public:
  virtual Status Step(double units) = 0;

 protected:
  ~StageProgress() = default;
};

class CXel4PartProgress : public StageProgress {
 public:
  // mode 2 lets Step call the host; with any other mode only Report does.
  CXel4PartProgress(HostProgressCallback callback, uint32_t mode, void* context, int32_t basePosition);
  virtual ~CXel4PartProgress() = default;

  void SetRange(double range) { range_ = range; }  // host positions that 0..100 % spans; 100 at first
  void SetParts(const std::vector<ProgressPart>& parts);
  void NextPart();

  Status Report(int32_t percent);
  Status Begin() { return Report(0); }
  Status End() { return Report(100); }
  // Adds units of work to the current part; shows the host at most 99 %.
  Status Step(double units) override;

  Status status() const { return status_.load(); }

 private:
  int32_t PositionOf(double percent) const;
  Status CallHost(double percent);

  std::recursive_mutex lock_;
  std::atomic<Status> status_{Status::kOk};
  std::vector<ProgressPart> parts_;
  double accumulated_ = 0.0;
  int32_t totalWeight_ = 0;
  double range_ = 100.0;
  ProgressPart current_{0, 0};
  uint32_t partIndex_ = 0;
  HostProgressCallback callback_;
  uint32_t mode_;
  void* context_;
  int32_t basePosition_;
};

// The progress of a pipeline that reports its steps one at a time from the calling thread, between its
// passes: step n reports n x 100 / total (signed 32-bit, truncated) to the host, which may cancel by setting
// its cancel word to 1 (kCancelled). The host's own answer is ignored and nothing is latched; without a host
// function nothing is reported, nothing is counted and nothing can be cancelled. Unlike CXel4PartProgress it
// neither rounds, nor holds the host below 100 %, nor stops on the host's answer.
class CountingProgress {
 public:
  CountingProgress(HostProgressCallback host, void* context, int32_t total)
      : host_(host), context_(context), total_(total) {}
  Status Step();

 private:
  HostProgressCallback host_;
  void* context_;
  int32_t total_;
  int32_t counter_ = 0;
};

// The step function stages receive with their reporter: 0 for a null reporter, else its Step.
Status ProgressStepThunk(CXel4PartProgress* reporter, double units);

// count steps of units each, for the rows of a pass whose work was done along with another pass's: the host
// sees the steps the pass counts for it. The first answer other than kOk ends them with kCancelled, as it
// would have stopped the pass; a null reporter answers kOk.
Status StepRepeatedly(CXel4PartProgress* reporter, int64_t count, double units = 1.0);
using ProgressStepFunction = Status (*)(CXel4PartProgress*, double);
inline ProgressStepFunction GetProgressStepFunction() { return &ProgressStepThunk; }

}  // namespace xel
