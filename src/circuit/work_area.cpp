#include "circuit/work_area.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/fixed_point.h"
#include "core/plane_bands.h"
#include "core/rows.h"

namespace xel::circuit {
namespace {

// Rounds the origin of a region down to the block grid of the sensor, m samples before it; unless the
// whole margin is kept at the edges, at most one block before the source.
int64_t AlignedOrigin(int64_t sensorOrigin, int64_t regionStart, int64_t block, int64_t margin, bool fullMargin) {
  const int64_t onSensor = sensorOrigin + regionStart;
  int64_t origin = onSensor - onSensor % block - sensorOrigin - margin;
  while (!fullMargin && origin < -block) origin += block;
  return origin;
}

// The size that covers the frame to the next block and the margin after it; unless the whole margin is
// kept at the edges, at most one block past the source's end.
uint32_t AlignedSize(int64_t frameStart, int64_t frameSize, int64_t origin, uint32_t sourceSize, uint32_t block,
                     uint32_t margin, bool fullMargin) {
  const uint32_t end = static_cast<uint32_t>(frameStart + frameSize + block - 1);
  uint32_t size = end - end % block + margin;
  while (!fullMargin && size > block && origin + int64_t{size} > int64_t{sourceSize} + block) size -= block;
  return size;
}

// The source index of an area index outside the source: the first two or the last two of the same
// phase. Sizes of 1 repeat the one sample.
int64_t EdgeOfSamePhase(int64_t i, int64_t size) {
  if (size < 2) return 0;
  if (i < 0) return i & 1;
  return (size - 2) + ((i - (size - 2)) & 1);
}

}  // namespace

WorkAreaGeometry ComputeWorkAreaGeometry(uint32_t sourceWidth, uint32_t sourceHeight, const Region& region,
                                         double sensorX, double sensorY, const WorkAreaLayout& layout) {
  const int64_t b = layout.block;
  const int64_t m = layout.margin;
  const int64_t ox = TruncateToInt64(sensorX + 0.5);  // the host's doubles: NaN gives 0
  const int64_t oy = TruncateToInt64(sensorY + 0.5);
  WorkAreaGeometry g{};
  g.originX = AlignedOrigin(ox, region.x, b, m, layout.fullMarginAtEdges);
  g.originY = AlignedOrigin(oy, region.y, b, m, layout.fullMarginAtEdges);
  g.frameX = static_cast<int32_t>(region.x - g.originX);
  g.frameY = static_cast<int32_t>(region.y - g.originY);
  g.frameWidth = region.width;
  g.frameHeight = region.height;
  g.width = AlignedSize(g.frameX, region.width, g.originX, sourceWidth, layout.block, layout.margin,
                        layout.fullMarginAtEdges);
  g.height = AlignedSize(g.frameY, region.height, g.originY, sourceHeight, layout.block, layout.margin,
                         layout.fullMarginAtEdges);
  g.width = std::max(g.width, layout.minimumSize);
  g.height = std::max(g.height, layout.minimumSize);
  g.sensorX = sensorX + double(g.originX);
  g.sensorY = sensorY + double(g.originY);
  return g;
}

host::ImageInfo DescribeWorkArea(const host::ImageInfo& source, const WorkAreaGeometry& g) {
  host::ImageInfo info = source;
  info.width = g.width;
  info.height = g.height;
  info.frameX = g.frameX;
  info.frameY = g.frameY;
  info.frameWidth = g.frameWidth;
  info.frameHeight = g.frameHeight;
  info.rowStride = static_cast<int32_t>(2 * g.width);
  return info;
}

void CopyIntoWorkArea(PlaneView<const uint16_t> source, const WorkAreaGeometry& g, PlaneView<uint16_t> area) {
  const auto W = static_cast<int64_t>(source.width());
  const auto H = static_cast<int64_t>(source.height());
  const auto areaWidth = static_cast<int64_t>(area.width());
  if (W == 0 || H == 0) {
    ZeroPlaneByPages(area);
    return;
  }
  // Columns [realBegin, realEnd) of the area hold real samples; the right border fills whole pairs.
  const int64_t realBegin = std::clamp<int64_t>(-g.originX, 0, areaWidth);
  const int64_t realEnd = std::clamp<int64_t>(W - g.originX, realBegin, areaWidth);
  const int64_t rightFill = (areaWidth - realEnd) / 2 * 2;
  // Past the source, column pair k mirrors the pair that ends four samples before the last even column.
  const int64_t lastPairStart = W & ~int64_t{1};
  ForEachRowByPages(area, [&](size_t y) {
    const int64_t sy = int64_t(y) + g.originY;
    const uint16_t* in = source.row(static_cast<size_t>(sy >= 0 && sy < H ? sy : EdgeOfSamePhase(sy, H)));
    uint16_t* out = area.row(y);
    if (realEnd > realBegin)
      std::memcpy(out + realBegin, in + (realBegin + g.originX), size_t(realEnd - realBegin) * sizeof(uint16_t));
    for (int64_t x = 0; x < realBegin; ++x) out[x] = in[EdgeOfSamePhase(x + g.originX, W)];
    for (int64_t x = realEnd; x < realEnd + rightFill; ++x) {
      const int64_t sx = x + g.originX;  // at or past W
      const int64_t pair = (sx - lastPairStart) >> 1;
      const int64_t mirrored = std::max<int64_t>(lastPairStart - 4 - 2 * pair, 0) + (sx & 1);
      out[x] = in[std::min(mirrored, W - 1)];
    }
    std::fill(out + realEnd + rightFill, out + area.stride(), uint16_t{0});
  });
}

PackedWorkArea CopyIntoPackedWorkArea(PlaneView<const uint16_t> source, const WorkAreaGeometry& g) {
  const size_t samples = size_t{g.width} * g.height;
  PackedWorkArea area{AllocateBuffer<uint16_t>(samples), {}};
  area.view = {area.samples.get(), g.width, g.height, static_cast<ptrdiff_t>(g.width)};
  CopyIntoWorkArea(source, g, area.view);
  return area;
}

void ScatterFourChannels(const InterleavedPixels& pixels, int64_t firstX, int64_t firstY, int64_t offsetX,
                         int64_t offsetY, const std::array<PlaneView<uint16_t>, 4>& planes,
                         KeptBlocksHandedBack* returnAlongside) {
  const auto destWidth = static_cast<int64_t>(planes[0].width());
  const auto destHeight = static_cast<int64_t>(planes[0].height());
  // Result rows and columns whose destination lies inside the planes.
  const int64_t x0 = std::max({firstX, int64_t{0}, offsetX});
  const int64_t x1 = std::min(static_cast<int64_t>(pixels.width), destWidth + offsetX);
  const int64_t y0 = std::max({firstY, int64_t{0}, offsetY});
  const int64_t y1 = std::min(static_cast<int64_t>(pixels.height), destHeight + offsetY);
  if (x1 <= x0 || y1 <= y0) return;
  ForEachRow(PoolRows{static_cast<int>(y0), static_cast<int>(y1)}, [&](int y) {
    if (y == y0 && returnAlongside != nullptr) returnAlongside->Return();
    const auto* in = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(pixels.samples) +
                                                       size_t(y) * pixels.pitchBytes);
    uint16_t* out[4];
    for (int c = 0; c < 4; ++c) out[c] = planes[c].row(size_t(y - offsetY));
    for (int64_t x = x0; x < x1; ++x)
      for (int c = 0; c < 4; ++c) out[c][x - offsetX] = in[4 * x + c];
  });
}

Status GetDevelopDestination(XelHandle image, host::ImageInfo* info, std::array<PlaneView<uint16_t>, 4>* planes,
                             Status hostFailure) {
  const auto answer = [&](Status s) {
    if (s == Status::kImageMissing || s == Status::kInvalidArgument) return Status::kInvalidArgument;
    return IsOk(hostFailure) ? s : hostFailure;
  };
  if (const Status s = host::GetImageInfo(image, info); !IsOk(s)) return answer(s);
  for (uint32_t i = 0; i < 4; ++i)
    if (const Status s = host::GetPlaneView(image, *info, 6 + i, &(*planes)[i]); !IsOk(s)) return answer(s);
  return Status::kOk;
}

void CopyWorkAreaBack(PlaneView<const uint16_t> area, const WorkAreaGeometry& g, PlaneView<uint16_t> source) {
  const int64_t firstColumn = int64_t{g.frameX} - 1;
  if (firstColumn < 0 || firstColumn >= static_cast<int64_t>(area.width())) return;
  const size_t count = std::min<size_t>(source.width(), area.width() - size_t(firstColumn));
  ForEachRow(static_cast<int>(source.height()), [&](int i) {
    const int64_t areaRow = int64_t{g.frameY} + i;
    if (areaRow < 0 || areaRow >= static_cast<int64_t>(area.height())) return;
    std::memcpy(source.row(size_t(i)), area.row(size_t(areaRow)) + firstColumn, count * sizeof(uint16_t));
  });
}

}  // namespace xel::circuit
