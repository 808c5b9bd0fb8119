// The passes several dual-pixel stages share: the black-level offset, the B-half subtraction and the
// threshold masks.
#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "core/rows.h"
#include "dualpixel/row_kernels.h"
#include "dualpixel/stage.h"

namespace xel::dualpixel {
namespace {

using Bytes16 = int8_t __attribute__((vector_size(16)));

// Sixteen samples from an even column against their columns' levels: 1 where a sample lies below, else 0.
[[gnu::always_inline]] inline Bytes16 BelowSixteen(const int16_t* in, lanes::I16x16 level) {
  return __builtin_convertvector(lanes::Load16(in) < level, Bytes16) & 1;
}

// The same test of the sample of column x alone.
[[gnu::always_inline]] inline uint8_t BelowOne(int16_t v, int x, int16_t even, int16_t odd) {
  return v < ((x & 1) != 0 ? odd : even) ? 1 : 0;
}

// out[x] = in[x] + even or odd by the column's parity, held to low .. 32767. in and out may be one row.
void OffsetRow(const int16_t* in, int16_t* out, int width, int32_t even, int32_t odd, int32_t low) {
  Vectorised([=] {
    const auto add = Alternating<lanes::I32x8>(even, odd);
    int x = 0;
    for (; x + 8 <= width; x += 8)
      lanes::StoreNarrow(out + x, lanes::ClampLanes(lanes::LoadWide(in + x) + add, low, 32767));
    for (; x < width; ++x) {
      const int32_t v = in[x] + ((x & 1) ? odd : even);
      out[x] = static_cast<int16_t>(std::clamp(v, low, 32767));
    }
  });
}

}  // namespace

DualPixelPlane MakePlane(PlaneView<int16_t> data, int phaseX, int phaseY) {
  DualPixelPlane plane;
  plane.data = data;
  plane.phaseX = phaseX & 1;
  plane.phaseY = phaseY & 1;
  for (int c = 0; c < 4; ++c) plane.params.cmax[c] = 16383;
  return plane;
}

DualPixelPlane MakeOwnPlane(int width, int height, int phaseX, int phaseY) {
  Plane<int16_t> own = Plane<int16_t>::Create(static_cast<size_t>(width), static_cast<size_t>(height));
  DualPixelPlane plane = MakePlane(own.view(), phaseX, phaseY);
  plane.own = std::move(own);
  return plane;
}

Status ApplyBayerOffset(CXel4PartProgress* progress, std::initializer_list<OffsetPair> pairs, int phaseX, int phaseY,
                        const int32_t offset[4], bool clampAtZero) {
  if (pairs.size() == 0) return Status::kOk;
  const int width = static_cast<int>(pairs.begin()->src.width());
  const int32_t low = clampAtZero ? 0 : -32768;
  return ForEachRow(static_cast<int>(pairs.begin()->src.height()), progress, [&](int y) {
    const int32_t even = offset[BayerPhase(phaseX, y + phaseY)];
    const int32_t odd = offset[BayerPhase(phaseX + 1, y + phaseY)];
    for (const OffsetPair& pair : pairs) {
      OffsetRow(pair.src.row(y), pair.dst.row(y), width, even, odd, low);
      if (!pair.mask.empty())
        ThresholdMaskRow(pair.dst.row(y), pair.mask.row(y), width, pair.maskLevel, pair.maskLevel);
    }
  });
}

void SubtractRow(const DualPixelPlane& full, const DualPixelPlane& a, bool clipFull, int y, int16_t* out) {
  const int width = full.width();
  const int16_t* f = full.data.row(y);
  const int16_t* h = a.data.row(y);
  // The levels depend on the column's parity only; without the clip the full sum's level is its range.
  const int32_t fullEven = clipFull ? full.params.cmax[full.Phase(0, y)] : INT32_MAX;
  const int32_t fullOdd = clipFull ? full.params.cmax[full.Phase(1, y)] : INT32_MAX;
  const int32_t halfEven = a.params.cmax[full.Phase(0, y)], halfOdd = a.params.cmax[full.Phase(1, y)];
  Vectorised([&] {
    const auto fullLevel = Alternating<lanes::I32x8>(fullEven, fullOdd);
    const auto halfLevel = Alternating<lanes::I32x8>(halfEven, halfOdd);
    int x = 0;
    for (; x + 8 <= width; x += 8)
      lanes::StoreNarrow(out + x,
                         lanes::Min(lanes::LoadWide(f + x), fullLevel) - lanes::Min(lanes::LoadWide(h + x), halfLevel));
    for (; x < width; ++x) {
      const bool odd = (x & 1) != 0;
      const int32_t fv = std::min<int32_t>(f[x], odd ? fullOdd : fullEven);
      out[x] = static_cast<int16_t>(fv - std::min<int32_t>(h[x], odd ? halfOdd : halfEven));
    }
  });
}

DualPixelPlane SubtractedPlane(const DualPixelPlane& full, PlaneView<int16_t> into) {
  return into.empty() ? MakeOwnPlane(full.width(), full.height(), full.phaseX, full.phaseY)
                      : MakePlane(into, full.phaseX, full.phaseY);
}

PlaneView<uint8_t> MakeMaskPlane(DualPixelPlane& plane) {
  plane.ownMask = Plane<uint8_t>::Create(MaskBytes(plane.width()), static_cast<size_t>(plane.height()));
  plane.mask = plane.ownMask.view();
  return plane.mask;
}

PlaneView<uint8_t> BuildThresholdMask(DualPixelPlane& plane, const int16_t threshold[4]) {
  if (!plane.mask.empty()) return plane.mask;
  MakeMaskPlane(plane);
  ForEachRow(plane.height(), [&](int y) {
    ThresholdMaskRow(plane.data.row(y), plane.mask.row(y), plane.width(), threshold[plane.Phase(0, y)],
                     threshold[plane.Phase(1, y)]);
  });
  return plane.mask;
}

// Packed eight samples at a time as the bytes of a 64-bit word, the first in the lowest: multiplying by
// 0x0102040810204080 brings the lowest bit of byte i to bit 56 + i and adds nothing else there.
static_assert(std::endian::native == std::endian::little);

void PackMaskRow(const uint8_t* ones, uint8_t* bits, int width) {
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    uint64_t v;
    std::memcpy(&v, ones + x, sizeof v);
    bits[x >> 3] = static_cast<uint8_t>((v * 0x0102040810204080ull) >> 56);
  }
  if (x == width) return;
  uint8_t last = 0;
  for (int i = 0; x + i < width; ++i) last = static_cast<uint8_t>(last | (ones[x + i] & 1) << i);
  bits[x >> 3] = last;
}

// Unpacked 32 samples at a time: each of four bytes of bits spread over eight lanes, and lane i of the eight
// keeping bit i.
void UnpackMaskRow(const uint8_t* bits, uint8_t* ones, int width) {
  Vectorised([=] {
    using lanes::I8x32;
    constexpr I8x32 kBit = {1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,
                            1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128};
    int x = 0;
    for (; x + 32 <= width; x += 32) {
      I8x32 word = {};
      std::memcpy(&word, bits + (x >> 3), 4);
      const I8x32 spread = __builtin_shufflevector(word, word, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                                   2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
      const I8x32 one = ((spread & kBit) != 0) & 1;
      std::memcpy(ones + x, &one, sizeof one);
    }
    for (; x < width; ++x) ones[x] = (bits[x >> 3] >> (x & 7)) & 1;
  });
}

void ThresholdRow(const int16_t* in, uint8_t* out, int width, int16_t even, int16_t odd) {
  Vectorised([=] {
    const auto level = Alternating<lanes::I16x16>(even, odd);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
      const Bytes16 one = BelowSixteen(in + x, level);
      std::memcpy(out + x, &one, sizeof one);
    }
    for (; x < width; ++x) out[x] = BelowOne(in[x], x, even, odd);
  });
}

void ThresholdMaskRow(const int16_t* in, uint8_t* bits, int width, int16_t even, int16_t odd) {
  Vectorised([=] {
    const auto level = Alternating<lanes::I16x16>(even, odd);
    // Sixteen samples compared at a time, their sixteen bytes of 0 or 1 packed as PackMaskRow packs them.
    int x = 0;
    for (; x + 16 <= width; x += 16) {
      const Bytes16 one = BelowSixteen(in + x, level);
      uint64_t eight[2];
      std::memcpy(eight, &one, sizeof eight);
      for (int h = 0; h < 2; ++h) bits[(x >> 3) + h] = static_cast<uint8_t>((eight[h] * 0x0102040810204080ull) >> 56);
    }
    // The last samples from an even column, so that each keeps its column's parity.
    uint8_t ones[16];
    const int rest = width - x;
    for (int i = 0; i < rest; ++i) ones[i] = BelowOne(in[x + i], i, even, odd);
    if (rest > 0) PackMaskRow(ones, bits + (x >> 3), rest);
  });
}

void HorizontalMeanRow(const double* src, double* dst, int first, int end, BoxMean box) {
  const double tap = box.Tap();
  Vectorised([&] { FilterRow(src, dst, first, end, box.reach(), box.Taps(), [tap](int) { return tap; }); });
}

}  // namespace xel::dualpixel
