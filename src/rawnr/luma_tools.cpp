// Tools of the luminance stages: the weighted mix of three planes into a luminance plane, alone or in one
// pass with the fixed concave tone curve of it that the edge classification looks at.
#include <algorithm>

#include "core/lanes.h"
#include "rawnr/level_stages.h"
#include "rawnr/luma_mix.h"

namespace xel::rawnr {
namespace {

using namespace lanes;

// Entry i of the tone curve over 0..16383, segment by segment, each continuing the previous one.
struct ToneSegment {
  int32_t start, slope, divisor, base;
};
constexpr ToneSegment kToneSegments[] = {
    {0, 22, 4, 0},         {512, 16, 4, 2816},    {1024, 22, 8, 4864},   {2048, 13, 8, 7680},
    {4096, 17, 16, 11008}, {6144, 18, 32, 13184}, {8192, 16, 64, 14336},
};

const std::array<int16_t, 16384>& ToneTable() {
  static const std::array<int16_t, 16384> table = [] {
    std::array<int16_t, 16384> t{};
    for (int32_t i = 0; i < 16384; ++i) {
      const ToneSegment* s = &kToneSegments[0];
      for (const ToneSegment& seg : kToneSegments)
        if (i >= seg.start) s = &seg;
      t[i] = static_cast<int16_t>(std::min(s->slope * (i - s->start) / s->divisor + s->base, 16383));
    }
    return t;
  }();
  return table;
}

}  // namespace

void MixLuma(const int32_t weights[3], ConstView16 r, ConstView16 g, ConstView16 b, View16 out,
             const CancelWord& cancel) {
  if (cancel.IsSet()) return;
  const int w = static_cast<int>(out.width());
  const LumaMixInputs in{weights, r, g, b};
  static_cast<void>(ForEachRowVectorised(PoolRowsOrCaller{0, static_cast<int>(out.height()), out.width()}, cancel,
                                         [&](int y) { MixLumaRow(in, y, 0, w, out.row(y)); }));
}

void MixLumaAndTone(const LumaMixInputs& in, const LumaToneOutputs& out, int32_t offset, const CancelWord& cancel) {
  if (cancel.IsSet()) return;
  const auto& table = ToneTable();
  const int w = static_cast<int>(out.tone.width());
  // Every offset at or above 32767 leaves each 16-bit sample at or below it (entry 0), every one at or below
  // -49152 puts each 16383 or more above it (entry 16383): held to that range, the difference cannot
  // overflow and selects the same entry.
  const int32_t held = Clamp(offset, -49152, 32767);
  const bool keepMix = !out.mix.empty();
  // A chunk's mix, into the mix plane or a chunk of scratch, then its entry indices in lanes, then the
  // look-ups one sample at a time.
  constexpr int kChunk = 256;
  static_cast<void>(ForEachRowVectorised(PoolRowsOrCaller{0, static_cast<int>(out.tone.height()), out.tone.width()},
                                         cancel, [&](int y) {
                                           int16_t* d = out.tone.row(y);
                                           int16_t mixed[kChunk];
                                           int32_t index[kChunk];
                                           for (int x0 = 0; x0 < w; x0 += kChunk) {
                                             const int n = std::min(kChunk, w - x0);
                                             int16_t* m = keepMix ? out.mix.row(y) + x0 : mixed;
                                             MixLumaRow(in, y, x0, n, m);
                                             For32(0, n, [&](int i, auto lane) {
                                               using V = typename decltype(lane)::type;
                                               Store(index + i, ClampLanes<V>(LoadWide<V>(m + i) - held, 0, 16383));
                                             });
#pragma GCC unroll 4
                                             for (int i = 0; i < n; ++i) d[x0 + i] = table[index[i]];
                                           }
                                         }));
}

}  // namespace xel::rawnr
