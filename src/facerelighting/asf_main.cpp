// The guided averaging pass. Differences are measured in units of 64 of the scaled guides, rounded to the
// nearest with halves upward; a neighbour counts when the three differences sum to at most the threshold.
//
// Each thread takes a strip of rows and keeps the scaled guides and the sources of the 2R + 1 rows its
// windows reach in a ring of 32-bit rows, so that a row is scaled and widened once per strip rather than
// once per tap. Away from the borders eight columns are filtered at once with every tap of the window,
// their counts and sums held in lanes; the columns within a radius and a block of the row's ends take the
// per-sample form, which also serves where the scales are too large for the lanes' 32-bit products.
#include "facerelighting/asf_main.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <type_traits>

#include "core/cpu.h"
#include "core/lanes.h"
#include "core/memory.h"
#include "core/thread_pool.h"

namespace xel::facerelighting {
namespace {

using lanes::F64x4;
using lanes::I32x4;
using lanes::I32x8;
using lanes::Load;
using lanes::Store;

constexpr int kBlock = 8;
// The lanes hold g x scale and its differences in 32 bits for |g| <= 65535 at scales up to this.
constexpr int kLargestLaneScale = 1 << 15;

// A pass over sources of samples S into outputs of samples O: 32-bit planes between the passes of a
// chain, or a 16-bit plane's own samples in and out for a single pass.
template <class S, class O>
struct PassContext {
  using Source = S;
  using Output = O;
  const GuideViews& guides;
  std::array<PlaneView<const S>, 3> sources;
  std::array<PlaneView<O>, 3> outputs;
  int radius, scale0, scale12, threshold, channels;
};

// A rounded mean lies within its samples' range, so a 16-bit output takes it as it is.
template <class O>
[[gnu::always_inline]] inline O ToOutput(int32_t mean) {
  return static_cast<O>(mean);
}
template <class O>
[[gnu::always_inline]] inline void StoreOutput(O* p, I32x8 v) {
  if constexpr (std::is_same_v<O, int32_t>) {
    Store(p, v);
  } else {
    using U16x8 = uint16_t __attribute__((vector_size(16)));
    Store(p, __builtin_convertvector(v, U16x8));
  }
}

// ((2 sum) / n + 1) >> 1, the division truncating toward zero; 0 when no neighbour counts.
inline int32_t RoundedMean(int64_t sum, int32_t n) { return n > 0 ? int32_t((2 * sum) / n + 1) >> 1 : 0; }

// Columns [x0, x1) of row y, one sample at a time, with 64-bit differences.
template <int kChannels, class Context>
void FilterSamples(const Context& c, int y, int x0, int x1) {
  const int width = c.guides.width(), height = c.guides.height(), r = c.radius;
  const int vFirst = std::max(y - r, 0), vLast = std::min(y + r, height - 1);
  for (int x = x0; x < x1; ++x) {
    const int64_t c0 = c.guides.luma.row(y)[x], c1 = c.guides.cb.row(y)[x], c2 = c.guides.cr.row(y)[x];
    int32_t n = 0;
    int64_t sum[3] = {};
    for (int v = vFirst; v <= vLast; ++v)
      for (int u = std::max(x - r, 0); u <= std::min(x + r, width - 1); ++u) {
        const int64_t d0 = ((c.guides.luma.row(v)[u] - c0) * c.scale0 + 32) >> 6;
        const int64_t d1 = ((c.guides.cb.row(v)[u] - c1) * c.scale12 + 32) >> 6;
        const int64_t d2 = ((c.guides.cr.row(v)[u] - c2) * c.scale12 + 32) >> 6;
        if (std::abs(d0) + std::abs(d1) + std::abs(d2) > c.threshold) continue;
        ++n;
        for (int k = 0; k < kChannels; ++k) sum[k] += c.sources[size_t(k)].row(v)[u];
      }
    for (int k = 0; k < kChannels; ++k)
      c.outputs[size_t(k)].row(y)[x] = ToOutput<typename Context::Output>(RoundedMean(sum[k], n));
  }
}

// The scaled guides and the sources, as 32-bit samples, of 2R + 1 rows, each row in the slot of its index
// modulo that count.
class WindowRowRing {
 public:
  WindowRowRing(int radius, int width, int channels)
      : slots_(2 * radius + 1),
        planes_(3 + size_t(channels)),
        width_(size_t(width)),
        rows_(AllocateBuffer<int32_t>(size_t(slots_) * planes_ * width_)) {}

  template <class Context>
  [[gnu::always_inline]] void Fill(const Context& c, int v) {
    int32_t* g0 = Row(v, 0);
    int32_t* g1 = Row(v, 1);
    int32_t* g2 = Row(v, 2);
    const uint16_t* luma = c.guides.luma.row(size_t(v));
    const int16_t* cb = c.guides.cb.row(size_t(v));
    const int16_t* cr = c.guides.cr.row(size_t(v));
    const int32_t s0 = c.scale0, s12 = c.scale12;
    for (size_t x = 0; x < width_; ++x) {
      g0[x] = luma[x] * s0;
      g1[x] = cb[x] * s12;
      g2[x] = cr[x] * s12;
    }
    for (int k = 0; k + 3 < int(planes_); ++k) {
      const auto* source = c.sources[size_t(k)].row(size_t(v));
      int32_t* to = Row(v, 3 + k);
      for (size_t x = 0; x < width_; ++x) to[x] = source[x];
    }
  }
  // Planes 0 to 2 the guides, 3 on the sources.
  [[gnu::always_inline]] int32_t* Row(int v, int plane) const {
    return rows_.get() + (size_t(v % slots_) * planes_ + size_t(plane)) * width_;
  }

 private:
  int slots_;
  size_t planes_, width_;
  Buffer<int32_t> rows_;
};

// ((2 sum) / n + 1) >> 1 in eight lanes, 0 where n is 0. The sums of 16-bit samples over at most 81
// neighbours stay below 2^24 in magnitude, so the double quotient truncates to the integer one: a quotient
// that is not whole lies at least 1/81 from the nearest integer, far beyond its rounding error.
[[gnu::always_inline]] inline I32x8 RoundedMeans(I32x8 sum, I32x8 n) {
  const I32x8 twice = 2 * sum, divisor = n > 0 ? n : I32x8{} + 1;
  const auto half = [](I32x8 v, int h) {
    const I32x4 part = h ? __builtin_shufflevector(v, v, 4, 5, 6, 7) : __builtin_shufflevector(v, v, 0, 1, 2, 3);
    return __builtin_convertvector(part, F64x4);
  };
  const I32x4 lo = __builtin_convertvector(half(twice, 0) / half(divisor, 0), I32x4);
  const I32x4 hi = __builtin_convertvector(half(twice, 1) / half(divisor, 1), I32x4);
  const I32x8 quotient = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
  return n > 0 ? (quotient + 1) >> 1 : I32x8{};
}

// Columns [x, x + 8) of row y; every tap of the window lies inside the row.
template <int kRadius, int kChannels, class Context>
[[gnu::always_inline]] inline void FilterBlock(const Context& c, const WindowRowRing& ring, int y, int vFirst,
                                               int vLast, int x) {
  const I32x8 c0 = Load<I32x8>(ring.Row(y, 0) + x) - 32;
  const I32x8 c1 = Load<I32x8>(ring.Row(y, 1) + x) - 32;
  const I32x8 c2 = Load<I32x8>(ring.Row(y, 2) + x) - 32;
  const I32x8 threshold = I32x8{} + c.threshold;
  I32x8 n{}, sum[3] = {};
  for (int v = vFirst; v <= vLast; ++v) {
    const int32_t* g0 = ring.Row(v, 0) + x;
    const int32_t* g1 = ring.Row(v, 1) + x;
    const int32_t* g2 = ring.Row(v, 2) + x;
    const int32_t* source[3] = {};
    for (int k = 0; k < kChannels; ++k) source[k] = ring.Row(v, 3 + k) + x;
    for (int dx = -kRadius; dx <= kRadius; ++dx) {
      const I32x8 d0 = (Load<I32x8>(g0 + dx) - c0) >> 6;
      const I32x8 d1 = (Load<I32x8>(g1 + dx) - c1) >> 6;
      const I32x8 d2 = (Load<I32x8>(g2 + dx) - c2) >> 6;
      const I32x8 take = lanes::Magnitude(d0) + lanes::Magnitude(d1) + lanes::Magnitude(d2) <= threshold;
      n -= take;
      for (int k = 0; k < kChannels; ++k) sum[k] += take & Load<I32x8>(source[k] + dx);
    }
  }
  for (int k = 0; k < kChannels; ++k) StoreOutput(c.outputs[size_t(k)].row(size_t(y)) + x, RoundedMeans(sum[k], n));
}

template <int kRadius, int kChannels, class Context>
void FilterStrip(const Context& c, int first, int end) {
  const int width = c.guides.width(), height = c.guides.height();
  WindowRowRing ring(kRadius, width, kChannels);
  Vectorised([&] {
    int scaled = std::max(first - kRadius, 0);  // the next row to scale
    for (int y = first; y < end; ++y) {
      const int vFirst = std::max(y - kRadius, 0), vLast = std::min(y + kRadius, height - 1);
      for (; scaled <= vLast; ++scaled) ring.Fill(c, scaled);
      int x = kRadius;
      for (; x + kBlock + kRadius <= width; x += kBlock) FilterBlock<kRadius, kChannels>(c, ring, y, vFirst, vLast, x);
      FilterSamples<kChannels>(c, y, 0, std::min(kRadius, width));
      FilterSamples<kChannels>(c, y, std::max(x, kRadius), width);
    }
  });
}

template <int kChannels, class Context>
void FilterStripFor(const Context& c, int first, int end) {
  switch (c.radius) {
    case 1:
      return FilterStrip<1, kChannels>(c, first, end);
    case 2:
      return FilterStrip<2, kChannels>(c, first, end);
    case 3:
      return FilterStrip<3, kChannels>(c, first, end);
    default:
      return FilterStrip<4, kChannels>(c, first, end);
  }
}

template <int kChannels, class Context>
void FilterRows(const Context& c, bool plain) {
  const bool lanesHold = std::abs(c.scale0) <= kLargestLaneScale && std::abs(c.scale12) <= kLargestLaneScale;
  if (plain || !lanesHold) {
    ParallelFor(0, c.guides.height(), [&](int y) { FilterSamples<kChannels>(c, y, 0, c.guides.width()); });
    return;
  }
  ParallelForRange(0, c.guides.height(), [&](int first, int end) { FilterStripFor<kChannels>(c, first, end); });
}

template <class Context>
void RunPass(const Context& c, bool plain) {
  switch (c.channels) {
    case 1:
      return FilterRows<1>(c, plain);
    case 2:
      return FilterRows<2>(c, plain);
    default:
      return FilterRows<3>(c, plain);
  }
}

AsfPlanes RunPasses(const GuideViews& guides, AsfPlanes sources, std::span<const AsfPass> passes, bool plain) {
  const int width = guides.width(), height = guides.height();
  const int channels = int(sources.size());
  for (const AsfPass& pass : passes) {
    AsfPlanes outputs;
    for (int k = 0; k < channels; ++k) outputs.push_back(Plane<int32_t>::Create(width, height));
    PassContext<int32_t, int32_t> context{
        guides, {}, {}, AsfRadius(pass.radiusCode), pass.guideScale0, pass.guideScale12, pass.threshold, channels};
    for (int k = 0; k < channels; ++k) {
      context.sources[size_t(k)] = sources[size_t(k)].view();
      context.outputs[size_t(k)] = outputs[size_t(k)].view();
    }
    RunPass(context, plain);
    sources = std::move(outputs);
  }
  return sources;
}

}  // namespace

AsfPlanes RunGuidedPasses(const GuideViews& guides, AsfPlanes sources, std::span<const AsfPass> passes) {
  return RunPasses(guides, std::move(sources), passes, false);
}

AsfPlanes RunGuidedPassesPlain(const GuideViews& guides, AsfPlanes sources, std::span<const AsfPass> passes) {
  return RunPasses(guides, std::move(sources), passes, true);
}

void RunGuidedPass(const GuideViews& guides, std::span<const PlaneView<const uint16_t>> sources,
                   std::span<const PlaneView<uint16_t>> outputs, const AsfPass& pass) {
  PassContext<uint16_t, uint16_t> context{guides,
                                          {},
                                          {},
                                          AsfRadius(pass.radiusCode),
                                          pass.guideScale0,
                                          pass.guideScale12,
                                          pass.threshold,
                                          int(sources.size())};
  for (size_t k = 0; k < sources.size(); ++k) {
    context.sources[k] = sources[k];
    context.outputs[k] = outputs[k];
  }
  RunPass(context, false);
}

}  // namespace xel::facerelighting
