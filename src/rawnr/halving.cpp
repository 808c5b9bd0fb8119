// The 2x halving that builds each pyramid level: every sample of the half-size plane a 3 x 3 binomial
// average of the plane around twice its position, a level's planes halved together in one pass.
#include <span>
#include <type_traits>

#include "core/lanes.h"
#include "rawnr/level_stages.h"

namespace xel::rawnr {

namespace {

// The samples at the even columns 0, 2, .. 14 after p (or p[0] alone) and those at the odd columns after
// them, in 32-bit lanes: a 32-bit load over 16-bit samples holds a pair, the even sample in its low half.
template <class V>
[[gnu::always_inline]] inline V EvenSamples(const int16_t* p) {
  if constexpr (std::is_same_v<V, int32_t>)
    return p[0];
  else
    return (lanes::Load<V>(p) << 16) >> 16;
}
template <class V>
[[gnu::always_inline]] inline V OddSamples(const int16_t* p) {
  if constexpr (std::is_same_v<V, int32_t>)
    return p[1];
  else
    return lanes::Load<V>(p) >> 16;
}

// Row y of dst, half of src. Row 0 folds the row above onto row 0 (weights 3 6 3 over 1 2 1); column 0
// weighs the centre 8 and leaves the sample to its right out, a rule stored results rely on. Every other
// column runs in 32-bit lanes, eight at a time: a vector at x reads source columns 2x - 2 to 2x + 15, all
// inside the source, which is at least 2w wide.
[[gnu::always_inline]] inline void HalveRow(ConstView16 src, View16 dst, int y) {
  const int w = static_cast<int>(dst.width());
  int16_t* d = dst.row(y);
  if (y == 0) {
    const int16_t* s0 = src.row(0);
    const int16_t* s1 = src.row(1);
    d[0] = static_cast<int16_t>((11 * s0[0] + s0[1] + 3 * s1[0] + s1[1]) / 16);
    lanes::For32(1, w, [&](int x, auto lane) {
      using V = typename decltype(lane)::type;
      const int c = 2 * x;
      const V sum = 6 * EvenSamples<V>(s0 + c) + 3 * (OddSamples<V>(s0 + c - 2) + OddSamples<V>(s0 + c)) +
                    2 * EvenSamples<V>(s1 + c) + OddSamples<V>(s1 + c - 2) + OddSamples<V>(s1 + c);
      lanes::StoreNarrow(d + x, sum / 16);
    });
    return;
  }
  const int16_t* up = src.row(2 * y - 1);
  const int16_t* mid = src.row(2 * y);
  const int16_t* down = src.row(2 * y + 1);
  d[0] = static_cast<int16_t>((3 * (up[0] + down[0]) + 8 * mid[0] + up[1] + down[1]) / 16);
  lanes::For32(1, w, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    const int c = 2 * x;
    const V sum =
        4 * EvenSamples<V>(mid + c) +
        2 * (EvenSamples<V>(up + c) + EvenSamples<V>(down + c) + OddSamples<V>(mid + c - 2) + OddSamples<V>(mid + c)) +
        OddSamples<V>(up + c - 2) + OddSamples<V>(up + c) + OddSamples<V>(down + c - 2) + OddSamples<V>(down + c);
    lanes::StoreNarrow(d + x, sum / 16);
  });
}

}  // namespace

void DownscalePlane2x(ConstView16 src, View16 dst) { DownscalePlanes2x({&src, 1}, {&dst, 1}); }

void DownscalePlanes2x(std::span<const ConstView16> src, std::span<const View16> dst) {
  if (dst.empty() || dst[0].width() == 0 || dst[0].height() == 0) return;
  // The planes are the same size: each row of the loop halves that row of every one of them.
  const int h = static_cast<int>(dst[0].height());
  ForEachRowVectorised(PoolRowsOrCaller{0, h, dst[0].width() * dst.size()}, [&](int y) {
    for (size_t i = 0; i < dst.size(); ++i) HalveRow(src[i], dst[i], y);
  });
}

}  // namespace xel::rawnr
