// The guided averaging pass. Differences are measured in units of 64 of the scaled guides, rounded to the
// nearest with halves upward; a neighbour counts when the three differences sum to at most the threshold.
// The tap loop runs outside and a branch-free column loop inside, over narrow planes by row pointer.
#include "facerelighting/asf_main.h"

#include <algorithm>
#include <cstdlib>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/thread_pool.h"

namespace xel::facerelighting {
namespace {

struct RowScratch {
  std::vector<int32_t> count, sum[3];
  void Resize(size_t width) {
    count.assign(width, 0);
    for (auto& s : sum) s.assign(width, 0);
  }
};

struct PassContext {
  const GuideViews& guides;
  const AsfPlanes& sources;
  AsfPlanes& outputs;
  int radius, scale0, scale12, threshold, channels;
};

// One neighbour row at vertical offset v for columns [x0, x1) of the output row, shifted by dx.
template <int kChannels>
void AccumulateTap(const PassContext& c, int y, int v, int dx, int x0, int x1, RowScratch& s) {
  const uint16_t* cy = c.guides.luma.row(y);
  const int16_t* cb = c.guides.cb.row(y);
  const int16_t* cr = c.guides.cr.row(y);
  const uint16_t* gy = c.guides.luma.row(v) + dx;
  const int16_t* gb = c.guides.cb.row(v) + dx;
  const int16_t* gr = c.guides.cr.row(v) + dx;
  const int32_t s0 = c.scale0, s12 = c.scale12, threshold = c.threshold;
  int32_t* __restrict count = s.count.data();
  int32_t* __restrict sum0 = s.sum[0].data();
  int32_t* __restrict sum1 = s.sum[1].data();
  int32_t* __restrict sum2 = s.sum[2].data();
  const int32_t* src0 = c.sources[0].row(v) + dx;
  const int32_t* src1 = kChannels > 1 ? c.sources[1].row(v) + dx : nullptr;
  const int32_t* src2 = kChannels > 2 ? c.sources[2].row(v) + dx : nullptr;
  for (int x = x0; x < x1; ++x) {
    const int32_t d0 = ((int32_t(gy[x]) - cy[x]) * s0 + 32) >> 6;
    const int32_t d1 = ((int32_t(gb[x]) - cb[x]) * s12 + 32) >> 6;
    const int32_t d2 = ((int32_t(gr[x]) - cr[x]) * s12 + 32) >> 6;
    const int32_t take = -int32_t(std::abs(d0) + std::abs(d1) + std::abs(d2) <= threshold);  // all ones or 0
    count[x] -= take;
    sum0[x] += take & src0[x];
    if constexpr (kChannels > 1) sum1[x] += take & src1[x];
    if constexpr (kChannels > 2) sum2[x] += take & src2[x];
  }
}

void AccumulateTapFor(int channels, const PassContext& c, int y, int v, int dx, int x0, int x1, RowScratch& s) {
  switch (channels) {
    case 1:
      return AccumulateTap<1>(c, y, v, dx, x0, x1, s);
    case 2:
      return AccumulateTap<2>(c, y, v, dx, x0, x1, s);
    default:
      return AccumulateTap<3>(c, y, v, dx, x0, x1, s);
  }
}

void FilterRow(const PassContext& c, int y) {
  thread_local RowScratch scratch;
  const int width = c.guides.width(), height = c.guides.height();
  scratch.Resize(size_t(width));
  Vectorised([&] {
    for (int dy = -c.radius; dy <= c.radius; ++dy) {
      const int v = y + dy;
      if (v < 0 || v >= height) continue;
      for (int dx = -c.radius; dx <= c.radius; ++dx) {
        const int x0 = std::max(0, -dx), x1 = std::min(width, width - dx);
        if (x0 < x1) AccumulateTapFor(c.channels, c, y, v, dx, x0, x1, scratch);
      }
    }
  });
  for (int k = 0; k < c.channels; ++k) {
    int32_t* out = c.outputs[k].row(y);
    for (int x = 0; x < width; ++x) {
      const int32_t n = scratch.count[x];
      out[x] = n > 0 ? int32_t((2 * int64_t{scratch.sum[k][x]}) / n + 1) >> 1 : 0;
    }
  }
}

}  // namespace

AsfPlanes RunGuidedPasses(const GuideViews& guides, AsfPlanes sources, std::span<const AsfPass> passes) {
  const int width = guides.width(), height = guides.height();
  const int channels = int(sources.size());
  int radius = 4;
  for (const AsfPass& pass : passes) {
    AsfPlanes outputs;
    for (int k = 0; k < channels; ++k) outputs.push_back(Plane<int32_t>::Create(width, height));
    radius = AsfRadius(pass.radiusCode);
    const PassContext context{guides,           sources,           outputs,        radius,
                              pass.guideScale0, pass.guideScale12, pass.threshold, channels};
    ParallelFor(0, height, [&](int y) { FilterRow(context, y); });
    sources = std::move(outputs);
  }
  return sources;
}

}  // namespace xel::facerelighting
