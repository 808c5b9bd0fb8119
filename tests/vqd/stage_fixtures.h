// Small planes and a context that always goes on, for the stage tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>

#include "vqd/cnr_stages.h"

namespace xel::vqd::fixtures {

// No reporter: every step goes on.
inline StageContext Context(const Registers& r) { return {&r, nullptr}; }

// A reporter whose host counts its calls and refuses the (after + 1)-th with `answer` (a cancel unless given); the
// reporter then keeps refusing with it.
struct RefusingReporter {
  explicit RefusingReporter(long refuseAfter, Status hostAnswer = Status::kCancelled)
      : after(refuseAfter), answer(hostAnswer) {}
  static uint32_t Answer(int32_t, void* self, uint32_t*) {
    auto& r = *static_cast<RefusingReporter*>(self);
    return ++r.calls > r.after ? StatusCode(r.answer) : 0;
  }
  std::atomic<long> calls{0};
  long after;
  Status answer;
  CXel4PartProgress reporter{&Answer, 2, this, 0};
};

inline Image Filled(int w, int h, const std::function<int16_t(int, int)>& f) {
  Image p = NewImage(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.row(y)[x] = f(x, y);
  return p;
}

inline Image Constant(int w, int h, int16_t v) {
  return Filled(w, h, [v](int, int) { return v; });
}

inline ChromaPair ConstantPair(int w, int h, int16_t u, int16_t v) { return {Constant(w, h, u), Constant(w, h, v)}; }

// Five planes of zeros (a new plane set is not cleared).
inline PlaneSet ZeroSet(int w, int h) {
  PlaneSet set;
  for (Image& p : set) p = Constant(w, h, 0);
  return set;
}

}  // namespace xel::vqd::fixtures
