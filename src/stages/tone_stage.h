// The multi-resolution tone stage: a local tone mapping by a gain map. The luminance of the picture and
// three smaller guide levels pass through the record's segment curves; the levels are merged from the
// coarsest to the finest, so that the gain follows large areas but keeps their edges, and the gain is
// multiplied into the output plane or into the extra planes.
#pragma once

#include <array>
#include <cstdint>

#include "core/plane.h"
#include "core/progress.h"
#include "core/status.h"
#include "stages/tone_params.h"
#include "xel/xelcore.h"

namespace xel::stages {

struct ToneRect {
  int32_t x, y, width, height;
};

struct ToneStageRequest {
  const ToneParamRecord* params = nullptr;
  // W x H: a Bayer mosaic, or the luminance itself when lumaGiven or planesMode is set.
  PlaneView<const uint16_t> input;
  // Added to each sample of a mosaic as it is read (OffsetSample: held to 32767, kept as a 16-bit word), by
  // the luminance and by the output's copy of the input, so that no copy with the offset added need be made
  // first; with outputWrittenLast it is taken off again as the output is written. Only the mosaic's road
  // reads it; the others take 0 (96 otherwise).
  int32_t inputOffset = 0;
  PlaneView<uint16_t> output;  // W x H, or the input's own memory; not written in planesMode
  // The valid area in the picture; a rectangle beyond the picture is clipped to it.
  ToneRect region{};
  // The first guide level enlarged eight times, and where the region's top-left corner falls in it.
  uint32_t upsampledWidth = 0, upsampledHeight = 0;
  int32_t originX = 0, originY = 0;
  // Guide levels of falling size: level 1 of about one eighth of the picture, level 2 half of that, level 3
  // one 32nd of level 1, each at least 8 x 8.
  std::array<PlaneView<const uint16_t>, 3> levels;
  // lumaGiven: the gain goes to extra planes 4 (unsigned) and 5, 6 (signed, by the second gain block).
  // planesMode: the gain goes to extra planes 1 to 4. Otherwise it goes to the output plane.
  bool lumaGiven = false;
  bool planesMode = false;
  std::array<PlaneView<uint16_t>, 6> extra;  // W x H each, any stride; an empty view is skipped
  // On the mosaic's road: the picture is toned over the stage's own gain plane, each row as soon as it is
  // merged, and the output is written from it, the input offset taken off, only once the stage has finished
  // (a cancel or a failure leaves it as it was), so that no full-size plane of the caller's is needed;
  // otherwise the output takes the input and then its gain after the merge, and keeps the offset.
  bool outputWrittenLast = false;
  HostProgressCallback progress = nullptr;
  void* progressContext = nullptr;
};

// 0, 3 when memory runs out, 5 when the host cancelled or refused through the progress callback, 96 for an
// input offset on a road that reads the luminance itself.
// outputWritten, when given, tells whether the output plane was written (it is, unless in planesMode,
// once the gain is applied, or with outputWrittenLast once the stage has finished).
Status RunMultiScaleToneStage(const ToneStageRequest& request, bool* outputWritten = nullptr);

// Adds offset to every sample; the sum is clamped to 32767 and, with clampBelowZero, to 0.
void ApplyPlaneOffset(PlaneView<int16_t> plane, int32_t offset, bool clampBelowZero);
// The same into another plane of the same size: to = from + offset, clamped alike; an offset of 0 that
// holds nothing at 0 copies the samples (and leaves a plane given as both as it is).
void ApplyPlaneOffset(PlaneView<const int16_t> from, PlaneView<int16_t> to, int32_t offset, bool clampBelowZero);

}  // namespace xel::stages
