// The Bayer split, merge and frame fill.
#include "rawdev/bayer_planes.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/cpu.h"
#include "core/lanes.h"
#include "core/rows.h"
#include "rawdev/parity_lanes.h"

namespace xel::rawdev {

OwnedBayerPlanes OwnedBayerPlanes::Create(size_t width, size_t height) {
  return {Plane<int16_t>::Create(width, height), Plane<int16_t>::Create(width, height),
          Plane<int16_t>::Create(width, height), Plane<int16_t>::Create(width, height)};
}

BayerPlaneSet OwnedBayerPlanes::view() { return {r.view(), g1.view(), g2.view(), b.view()}; }

namespace {

// One pair of mosaic rows: the sites of row y (G1 R ...) and row y + 1 (B G2 ...) from rows y - 1 .. y + 2.
struct SplitRows {
  const int16_t* above;   // y - 1
  const int16_t* top;     // y
  const int16_t* bottom;  // y + 1
  const int16_t* below;   // y + 2
};

// The four values of the sites of one parity in a row, sixteen columns from the even column x on: their own
// sample and the means along the row, down the column and over the diagonals.
struct ParitySites {
  lanes::I32x8 own, horizontal, vertical, diagonal;
};
template <int kParity, class Read>
[[gnu::always_inline]] inline ParitySites SitesOfParity(const int16_t* up, const int16_t* row, const int16_t* down,
                                                        const Read& read) {
  const auto own = [&](const int16_t* p) { return read(ParitySamples<kParity, 0>(p)); };
  const auto left = [&](const int16_t* p) { return read(ParitySamples<kParity, -1>(p)); };
  const auto right = [&](const int16_t* p) { return read(ParitySamples<kParity, 1>(p)); };
  return {own(row), (left(row) + right(row)) / 2, (own(up) + own(down)) / 2,
          (left(up) + right(up) + left(down) + right(down)) / 4};
}

// Sixteen columns of both rows from the even column x on, reading columns x - 2 .. x + 17: each column
// parity on its own sites' values, as the one-pair loop below assigns them.
template <bool kClampReads, bool kGreensOnly>
[[gnu::always_inline]] inline void SplitSixteenColumns(const SplitRows& in, int16_t* const out[4][2], size_t x,
                                                       int32_t offset) {
  using V = lanes::I32x8;
  const auto read = [&](V v) {
    if constexpr (kClampReads) return lanes::Max<V>(v + offset, V{});
    return v;
  };
  const int32_t storeOffset = kClampReads ? 0 : offset;
  const auto store = [&](int16_t* plane, V even, V odd) {
    const V most = lanes::Splat<V>(32767);
    StoreInterleaved(plane + x, lanes::Min<V>(even + storeOffset, most), lanes::Min<V>(odd + storeOffset, most));
  };
  const int16_t *above = in.above + x, *top = in.top + x, *bottom = in.bottom + x, *below = in.below + x;
  // Row y: green 1 sites at even columns, red at odd; row y + 1: blue at even, green 2 at odd.
  const ParitySites g1 = SitesOfParity<0>(above, top, bottom, read), r = SitesOfParity<1>(above, top, bottom, read);
  const ParitySites b = SitesOfParity<0>(top, bottom, below, read), g2 = SitesOfParity<1>(top, bottom, below, read);
  enum { kR, kG1, kG2, kB };
  store(out[kG1][0], g1.own, r.horizontal);
  store(out[kG2][0], g1.diagonal, r.vertical);
  store(out[kG1][1], b.vertical, g2.diagonal);
  store(out[kG2][1], b.horizontal, g2.own);
  if constexpr (!kGreensOnly) {
    store(out[kR][0], g1.horizontal, r.own);
    store(out[kB][0], g1.vertical, r.diagonal);
    store(out[kR][1], b.diagonal, g2.vertical);
    store(out[kB][1], b.own, g2.horizontal);
  }
}

// With kGreensOnly the red and blue planes are neither written nor worked out. The pairs away from the
// right side go sixteen columns at a time.
template <bool kClampReads, bool kGreensOnly>
void SplitRowPair(const SplitRows& in, int16_t* const out[4][2], size_t width, int32_t offset) {
  // The offset goes into the reads when they are clamped, else into the stores.
  const auto read = [&](const int16_t* row, size_t x) -> int32_t {
    if constexpr (kClampReads) return std::max(row[x] + offset, 0);
    return row[x];
  };
  const int32_t storeOffset = kClampReads ? 0 : offset;
  const auto store = [&](int32_t value) { return static_cast<int16_t>(std::min(value + storeOffset, 32767)); };
  const auto mean2 = [](int32_t a, int32_t b) { return (a + b) / 2; };
  const auto mean4 = [](int32_t a, int32_t b, int32_t c, int32_t d) { return (a + b + c + d) / 4; };
  enum { kR, kG1, kG2, kB };
  size_t x = 2;
  for (; x + 18 <= width; x += 16) SplitSixteenColumns<kClampReads, kGreensOnly>(in, out, x, offset);
  for (; x + 2 < width; x += 2) {
    // Site values, own sample first, then horizontal, vertical and diagonal means.
    const auto site = [&](const int16_t* up, const int16_t* row, const int16_t* down, size_t at, int32_t v[4]) {
      v[0] = read(row, at);
      v[1] = mean2(read(row, at - 1), read(row, at + 1));
      v[2] = mean2(read(up, at), read(down, at));
      v[3] = mean4(read(up, at - 1), read(up, at + 1), read(down, at - 1), read(down, at + 1));
    };
    int32_t g1[4], r[4], b[4], g2[4];
    site(in.above, in.top, in.bottom, x, g1);
    site(in.above, in.top, in.bottom, x + 1, r);
    site(in.top, in.bottom, in.below, x, b);
    site(in.top, in.bottom, in.below, x + 1, g2);
    enum { kOwn, kHorizontal, kVertical, kDiagonal };
    // out[plane][0] is row y, out[plane][1] row y + 1.
    out[kG1][0][x] = store(g1[kOwn]);
    out[kG2][0][x] = store(g1[kDiagonal]);
    out[kG1][0][x + 1] = store(r[kHorizontal]);
    out[kG2][0][x + 1] = store(r[kVertical]);
    out[kG1][1][x] = store(b[kVertical]);
    out[kG2][1][x] = store(b[kHorizontal]);
    out[kG1][1][x + 1] = store(g2[kDiagonal]);
    out[kG2][1][x + 1] = store(g2[kOwn]);
    if constexpr (!kGreensOnly) {
      out[kR][0][x] = store(g1[kHorizontal]);
      out[kB][0][x] = store(g1[kVertical]);
      out[kR][0][x + 1] = store(r[kOwn]);
      out[kB][0][x + 1] = store(r[kDiagonal]);
      out[kR][1][x] = store(b[kDiagonal]);
      out[kB][1][x] = store(b[kOwn]);
      out[kR][1][x + 1] = store(g2[kVertical]);
      out[kB][1][x + 1] = store(g2[kHorizontal]);
    }
  }
}

template <bool kGreensOnly>
void Split(PlaneView<const uint16_t> mosaic, const BayerPlaneSet& planes, const SplitOptions& options) {
  const size_t width = mosaic.width(), height = mosaic.height();
  if (height <= 4 || width <= 4) return;
  const auto row = [&](size_t y) { return reinterpret_cast<const int16_t*>(mosaic.row(y)); };
  const auto rows = [](PlaneView<int16_t> plane, size_t y) -> std::array<int16_t*, 2> {
    if (kGreensOnly && plane.data() == nullptr) return {nullptr, nullptr};
    return {plane.row(y), plane.row(y + 1)};
  };
  // Row pairs y = 2, 4, ... while y + 2 < height, each written from its own four mosaic rows. One band of
  // pairs a thread of the pool: the split first touches its planes, and a band's fresh huge pages are its
  // own.
  const size_t pairs = (height - 5) / 2 + 1;
  ForEachRowRange(PoolRows{0, static_cast<int>(pairs)}, [&](int firstPair, int endPair) {
    for (size_t k = static_cast<size_t>(firstPair); k < static_cast<size_t>(endPair); ++k) {
      const size_t y = 2 + 2 * k;
      const SplitRows in{row(y - 1), row(y), row(y + 1), row(y + 2)};
      const std::array<int16_t*, 2> r = rows(planes.r, y), g1 = rows(planes.g1, y), g2 = rows(planes.g2, y),
                                    b = rows(planes.b, y);
      int16_t* const out[4][2] = {{r[0], r[1]}, {g1[0], g1[1]}, {g2[0], g2[1]}, {b[0], b[1]}};
      Vectorised([&] {
        if (options.clampReads)
          SplitRowPair<true, kGreensOnly>(in, out, width, options.offset);
        else
          SplitRowPair<false, kGreensOnly>(in, out, width, options.offset);
      });
      if (options.fillFrameColumns)
        for (const PlaneView<int16_t>& plane : {planes.r, planes.g1, planes.g2, planes.b})
          if (plane.data() != nullptr) FillPlaneFrameColumns(plane, kSplitFrame, y, y + 2);
    }
  });
}

}  // namespace

void SplitBayerBilinear(PlaneView<const uint16_t> mosaic, const BayerPlaneSet& planes, const SplitOptions& options) {
  Split<false>(mosaic, planes, options);
}

void SplitBayerGreens(PlaneView<const uint16_t> mosaic, PlaneView<int16_t> g1, PlaneView<int16_t> g2,
                      const SplitOptions& options) {
  Split<true>(mosaic, {{}, g1, g2, {}}, options);
}

void MergeBayerPlanes(const BayerPlaneSet& planes, PlaneView<uint16_t> mosaic, size_t frame) {
  const size_t width = mosaic.width(), height = mosaic.height();
  if (width <= 2 * frame || height <= 2 * frame) return;
  for (size_t y = frame; y < height - frame; ++y) {
    const bool redRow = y % 2 == 0;
    const int16_t* even = (redRow ? planes.g1 : planes.b).row(y);  // colours of the even columns
    const int16_t* odd = (redRow ? planes.r : planes.g2).row(y);
    uint16_t* out = mosaic.row(y);
    for (size_t x = frame; x < width - frame; ++x) out[x] = static_cast<uint16_t>(x % 2 == 0 ? even[x] : odd[x]);
  }
}

void FillPlaneFrameColumns(PlaneView<int16_t> plane, size_t frame, size_t first, size_t end) {
  const size_t width = plane.width(), height = plane.height();
  if (width <= 2 * frame || height <= 2 * frame) return;
  for (size_t y = std::max(first, frame); y < std::min(end, height - frame); ++y) {
    int16_t* row = plane.row(y);
    std::fill(row, row + frame, row[frame]);
    std::fill(row + width - frame, row + width, row[width - frame - 1]);
  }
}

void FillPlaneFrameRows(PlaneView<int16_t> plane, size_t frame) {
  const size_t width = plane.width(), height = plane.height();
  if (width <= 2 * frame || height <= 2 * frame) return;
  for (size_t y = 0; y < frame; ++y) {
    std::memcpy(plane.row(y), plane.row(frame), width * sizeof(int16_t));
    std::memcpy(plane.row(height - 1 - y), plane.row(height - frame - 1), width * sizeof(int16_t));
  }
}

void FillPlaneFrame(PlaneView<int16_t> plane, size_t frame) {
  FillPlaneFrameColumns(plane, frame, 0, plane.height());
  FillPlaneFrameRows(plane, frame);
}

void FillPlaneFrames(const BayerPlaneSet& planes, size_t frame) {
  for (const auto& plane : {planes.r, planes.g1, planes.g2, planes.b}) FillPlaneFrame(plane, frame);
}

}  // namespace xel::rawdev
