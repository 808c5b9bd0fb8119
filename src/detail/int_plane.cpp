#include "detail/int_plane.h"

namespace xel::detail {

void ZeroByBayerMask(IntView plane, uint32_t mask) {
  const size_t width = plane.width();
  ForRows(plane.height(), [&](size_t y) {
    int32_t* row = plane.row(y);
    const bool evenOn = (mask >> ((y & 1) * 2)) & 1;
    const bool oddOn = (mask >> ((y & 1) * 2 + 1)) & 1;
    for (size_t x = 0; x < width; ++x)
      if ((x & 1) ? oddOn : evenOn) row[x] = 0;
  });
}

Status StepProgress::Step() {
  if (host_ == nullptr) return Status::kOk;
  ++counter_;
  const int32_t percent = WrapMul(counter_, 100) / total_;
  uint32_t cancel = 0;
  (void)host_(percent, context_, &cancel);  // the host's answer does not stop the pipeline
  return cancel == 1 ? Status::kCancelled : Status::kOk;
}

}  // namespace xel::detail
