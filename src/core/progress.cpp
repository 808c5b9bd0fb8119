/*
 * Turns units of work into percentages for a host callback and carries the host's refusal back as
 * a status. SetParts fixes the weights and makes the first part current, NextPart moves on, and
 * Step adds to one total that runs on across the parts. Step and Report both reach the host
 * through CallHost.
 */
#include "core/progress.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_point.h"

namespace xel {

CXel4PartProgress::CXel4PartProgress(HostProgressCallback callback, uint32_t mode, void* context, int32_t basePosition)
    : callback_(callback), mode_(mode), context_(context), basePosition_(basePosition) {}

void CXel4PartProgress::SetParts(const std::vector<ProgressPart>& parts) {
  // Given its own list, the reporter just starts again at the first part.
  if (&parts != &parts_) parts_ = parts;
  partIndex_ = 0;
  totalWeight_ = 0;
  for (const auto& part : parts_) totalWeight_ = WrapAdd(totalWeight_, part.weight);
  current_ = parts_.empty() ? ProgressPart{0, 0} : parts_.front();
}

void CXel4PartProgress::NextPart() {
  ++partIndex_;
  // Past the last part the current one has 0 steps, so further calls to Step add nothing.
  current_ = partIndex_ < parts_.size() ? parts_[partIndex_] : ProgressPart{0, 0};
}

int32_t CXel4PartProgress::PositionOf(double percent) const {
  return WrapAdd(basePosition_, TruncateToInt32(percent * range_ / 100.0));
}

Status CXel4PartProgress::CallHost(double percent) {
  uint32_t cancel = 0;
  uint32_t answer = callback_(PositionOf(percent), context_, &cancel);
  // A non-zero answer from the host outranks the cancel word.
  if (cancel == 1 && answer == 0) answer = StatusCode(Status::kCancelled);
  return HostStatus(answer);
}

Status CXel4PartProgress::Report(int32_t percent) {
  if (const Status stored = status_.load(); !IsOk(stored)) return stored;
  if (callback_ == nullptr) return Status::kOk;
  const Status answer = CallHost(percent);
  // A status that a worker's Step stored meanwhile is kept and answered, whatever the host said now.
  if (IsOk(answer)) return status_.load();
  Status expected = Status::kOk;
  // When another thread latched a status first, the failed exchange loads it into expected, so the
  // earlier refusal is answered.
  return status_.compare_exchange_strong(expected, answer) ? answer : expected;
}

Status CXel4PartProgress::Step(double units) {
  if (callback_ == nullptr) return Status::kOk;
  // A part without steps or a reporter without weight adds nothing.
  const double increment = current_.steps == 0 || totalWeight_ == 0 ? 0.0
                                                                    : (double(current_.weight) / double(totalWeight_)) *
                                                                          (units * 100.0 / double(current_.steps));
  // Held across the host call too, so Step's percentages go out in the order they were summed;
  // being recursive, it lets a callback step again on the same thread.
  std::lock_guard guard(lock_);
  if (!IsOk(status_.load())) return status_.load();
  // With weights 1 and 3, a unit of the second part's 50 steps adds 3/4 * 100/50 = 1.5.
  accumulated_ += increment;
  const double percent = std::min(std::trunc(accumulated_ + 0.5), 99.0);
  if (mode_ == 2) {
    const Status answer = CallHost(percent);
    if (!IsOk(answer)) status_.store(answer);
  }
  return status_.load();
}

Status ProgressStepThunk(CXel4PartProgress* reporter, double units) {
  return reporter == nullptr ? Status::kOk : reporter->Step(units);
}

Status StepRepeatedly(CXel4PartProgress* reporter, int64_t count, double units) {
  for (int64_t i = 0; i < count; ++i)
    if (!IsOk(ProgressStepThunk(reporter, units))) return Status::kCancelled;
  return Status::kOk;
}

Status CountingProgress::Step() {
  if (host_ == nullptr) return Status::kOk;
  ++counter_;
  // With a total of 8, the third step reports 300 / 8 = 37.
  const int32_t percent = WrapMul(counter_, 100) / total_;
  uint32_t cancel = 0;
  static_cast<void>(host_(percent, context_, &cancel));
  return cancel == 1 ? Status::kCancelled : Status::kOk;
}

}  // namespace xel
