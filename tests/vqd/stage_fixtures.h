// Small planes and a context that always goes on, for the stage tests.
#pragma once

#include <algorithm>
#include <functional>

#include "vqd/cnr_stages.h"

namespace xel::vqd::fixtures {

inline StageContext Context(const Registers& r) {
  return {&r, [] { return Status::kOk; }, true};
}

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

}  // namespace xel::vqd::fixtures
