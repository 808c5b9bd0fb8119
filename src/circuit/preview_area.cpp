#include "circuit/preview_area.h"

#include <algorithm>

#include "core/fixed_point.h"

namespace xel::circuit {
namespace {

// One axis of the second area: where it starts on the sensor and its size, where the preview's first
// sample lies in it, and the frame's start and size scaled to the preview.
struct AxisPlacement {
  int64_t origin, size, preview;
  uint32_t frameStart, frameSize;
};

// One axis from the frame's start and size in the first area and the sensor position of that area.
AxisPlacement PlaceAxis(uint32_t frameStart, uint32_t frameSize, double sensor, const AreaScaling& scaling) {
  const int64_t block = scaling.block;
  const uint32_t scaledStart = (frameStart * scaling.scale) >> 8;
  const uint32_t scaledSize = (frameSize * scaling.scale) >> 8;
  // Sensor positions are 32-bit words, as the area's sides are: a host's position past them holds at
  // their ends, where the origin and the preview's place stay well inside 64 bits.
  const double position = scaling.scale * sensor / 256;
  const int64_t onSensor = TruncateToInt32(scaledStart + position);
  const int64_t onGrid = onSensor - (onSensor % block + block) % block;  // rounded down
  const int64_t origin = scaling.fullMarginAtEdges
                             ? onGrid - kCombinedAreaMargin
                             : std::max<int64_t>(onSensor - onSensor % block - kCombinedAreaMargin, 0);
  // The frame's end rounded up to the grid, in unsigned 32-bit words: a frame that ends before the
  // sensor's first sample wraps, and since the block divides 2^32 its end still rounds up on the sensor.
  const uint32_t lastOnGrid = scaledSize + scaling.block + static_cast<uint32_t>(onSensor) - 1;
  const uint32_t end = lastOnGrid / scaling.block * scaling.block + kCombinedAreaMargin;
  const uint32_t size = end - static_cast<uint32_t>(origin);
  return {origin, int64_t{size}, TruncateToInt32(position) - origin, scaledStart, scaledSize};
}

}  // namespace

SecondArea ComputeSecondArea(const WorkAreaGeometry& g, const AreaScaling& scaling) {
  const AxisPlacement across = PlaceAxis(uint32_t(g.frameX), uint32_t(g.frameWidth), g.sensorX, scaling);
  const AxisPlacement down = PlaceAxis(uint32_t(g.frameY), uint32_t(g.frameHeight), g.sensorY, scaling);
  return {.width = across.size,
          .height = down.size,
          .previewX = across.preview,
          .previewY = down.preview,
          .frame = {static_cast<int32_t>(int64_t{across.frameStart} + across.preview),
                    static_cast<int32_t>(int64_t{down.frameStart} + down.preview),
                    static_cast<int32_t>(across.frameSize), static_cast<int32_t>(down.frameSize)},
          .sensorX = double(across.origin),
          .sensorY = double(down.origin)};
}

}  // namespace xel::circuit
