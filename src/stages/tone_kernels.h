// The passes of the multi-resolution tone stage, over whole planes or a row at a time where they are read.
// Curve values and gains are signed 16-bit; luminance and guide planes unsigned. A reporter, when given, is
// stepped per row.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

#include "core/fixed_point.h"
#include "core/function_ref.h"
#include "core/memory.h"
#include "core/plane.h"
#include "core/progress.h"
#include "core/status.h"
#include "stages/tone_params.h"

namespace xel::stages {

// A sample with the tone offset added: the sum held to 32767 and, with clampBelowZero, to 0, kept as a
// 16-bit word (so that a sum below -32768 wraps).
[[gnu::always_inline]] inline int16_t OffsetSample(int16_t sample, int32_t offset, bool clampBelowZero) {
  const int32_t v = WrapAdd(sample, offset);
  return static_cast<int16_t>(clampBelowZero && v < 0 ? 0 : std::min(v, 32767));
}

// A plane of 16-bit words read as signed ones: the stage's offset samples, curve values and gains.
template <class T>
auto AsSigned(PlaneView<T> plane) {
  using Signed = std::conditional_t<std::is_const_v<T>, const int16_t, int16_t>;
  static_assert(sizeof(T) == sizeof(int16_t));
  return PlaneView<Signed>(reinterpret_cast<Signed*>(plane.data()), plane.width(), plane.height(), plane.stride());
}

// A row of samples with the tone offset added (OffsetSample); out may be in.
[[gnu::always_inline]] inline void OffsetRow(const int16_t* in, int16_t* out, size_t width, int32_t offset,
                                             bool clampBelowZero) {
  for (size_t x = 0; x < width; ++x) out[x] = OffsetSample(in[x], offset, clampBelowZero);
}

// The curve's value at input level x, 0..4095.
int32_t EvaluateToneCurve(const ToneCurveParams& curve, int32_t x);

// A curve as a table of the 16384 input levels: a row maps to curve(min(in >> inputShift, 16383)), in place
// or into another row.
class ToneCurveTable {
 public:
  explicit ToneCurveTable(const ToneCurveParams& curve);
  void MapRow(const uint16_t* in, int16_t* out, size_t width) const;

 private:
  Buffer<int16_t> table_;
  int shift_;
};

// dst = curve(src >> inputShift), through a table of the 16384 input levels.
Status MapThroughCurve(const ToneCurveParams& curve, PlaneView<const uint16_t> src, PlaneView<int16_t> dst,
                       CXel4PartProgress* progress);

// The luminance of a mosaic (less the black offset): each colour interpolated horizontally and then
// vertically, then weighted. The first row, the last row and the columns the horizontal pass cannot
// reach (0, 1 and the last one or two) are 0. sampleOffset is added to each mosaic sample as it is read, as
// OffsetSample adds it (held to 32767, kept as a 16-bit word), so that a pass may read the host's mosaic in
// place of a copy with the offset added.
void BuildBayerLumaPlane(const BayerLumaParams& params, PlaneView<const uint16_t> mosaic, PlaneView<uint16_t> luma,
                         int32_t sampleOffset = 0);
// The same luminance a row at a time, for passes that use each row at once instead of keeping the plane:
// rows asked for in increasing order are made from the rows interpolated for the row before. One object
// serves one thread.
class BayerLumaRows {
 public:
  BayerLumaRows(const BayerLumaParams& params, PlaneView<const uint16_t> mosaic, int32_t sampleOffset);
  // Row y into out, width samples.
  void Row(size_t y, uint16_t* out);

 private:
  BayerLumaParams params_;
  PlaneView<const uint16_t> mosaic_;
  int32_t sampleOffset_;
  std::array<int, 4> shifts_{};
  OwnRowRing<int16_t> colours_;  // three rows of two interpolated colours, the second's samples after the first's
  size_t centre_ = static_cast<size_t>(-1);  // the row the three rows of colours are centred on
};
// The steps the host hears for the luminance of a mosaic of that height, made where its rows are used.
Status StepBayerLuma(CXel4PartProgress* progress, size_t height);

// Bilinear enlargement by factor 2, 8 or 16 with the sample centres aligned, columns first; the
// destination size is free and source indices are clamped.
Status UpsamplePlane(int factor, PlaneView<const int16_t> src, PlaneView<int16_t> dst, CXel4PartProgress* progress);

// The same enlargement with its rows made where they are read, so that the enlarged plane need not be held:
// Row gives count samples of row y from column firstColumn on. Prepare makes the column pass once, for
// every row; PrepareRows keeps only src, whose rows must outlive the enlargement, and each row then makes
// its own column pass in a scratch row of src's width.
class PlaneEnlargement {
 public:
  // The column pass of src enlarged factor times to width x height; the reporter is stepped per row.
  Status Prepare(int factor, PlaneView<const int16_t> src, size_t width, size_t height, CXel4PartProgress* progress);
  void PrepareRows(int factor, PlaneView<const int16_t> src, size_t width, size_t height);
  void Row(size_t y, size_t firstColumn, size_t count, int16_t* out) const;
  void Row(size_t y, size_t firstColumn, size_t count, int16_t* out, int16_t* sourceRow) const;

 private:
  struct Tap {
    int32_t lower;  // source index of the left or upper sample, clamped
    int32_t upper;
    int32_t weight;  // of the upper sample, out of 2f
  };
  static Buffer<Tap> MakeTaps(int factor, size_t outputs, size_t sources);
  void SetUp(int factor, PlaneView<const int16_t> src, size_t width, size_t height);
  void Down(size_t y, int16_t* out) const;  // row y of the column pass, src's width
  void Across(const int16_t* in, size_t firstColumn, size_t count, int16_t* out) const;
  int32_t span_ = 2;
  int shift_ = 0;
  PlaneView<const int16_t> src_;
  Buffer<Tap> rowTaps_;
  Buffer<Tap> columnTaps_;
  Plane<int16_t> columns_;  // source width x destination height, where Prepare made it
};

// Coarsest level into the next, in place on fine.
Status MergeCoarseLevel(const LevelMergeParams& params, PlaneView<int16_t> fine, PlaneView<const int16_t> coarse,
                        CXel4PartProgress* progress);

// Edge-aware merge in place on fine: the coarse value is replaced by a weighted average of the window's
// coarse samples that lie closer to the fine value, then blended and mixed. With a substitute plane the
// change computed on fine is carried over to it.
Status WindowMergeLevel(const WindowMergeParams& params, PlaneView<int16_t> fine, PlaneView<const int16_t> coarse,
                        PlaneView<const int16_t> substitute, CXel4PartProgress* progress);
// The same over rows given a row at a time, so that neither the fine plane nor the coarse one need be held
// whole. Each run of the merge opens sources of its own: runs(run) calls run once with sources that live
// until run returns and are asked for rows in increasing order, from the run's thread. fine(y) answers
// where row y's fine samples lie (the merge merges them in place) and its substitute's (null without one);
// coarse(y, out) writes row y of the coarse plane (of the fine one's size), each row a run's windows reach
// once. rowMerged(y, row) hears each fine row once it is merged, from the thread that merged it, before the
// row's step.
struct FineRow {
  int16_t* fine;
  const int16_t* substitute;
};
struct RunRows {
  FunctionRef<FineRow(size_t y)> fine;
  FunctionRef<void(size_t y, int16_t* out)> coarse;
};
using RunSource = FunctionRef<void(FunctionRef<void(const RunRows&)> run)>;
using MergedRowSink = FunctionRef<void(size_t y, const int16_t* merged)>;
struct MergeRows {
  size_t width, height;
  RunSource runs;
  MergedRowSink rowMerged;
};
Status WindowMergeLevel(const WindowMergeParams& params, const MergeRows& rows, CXel4PartProgress* progress);

// Places the enlarged level 1 on the work area: row r of the result lines up with row r of the picture,
// the region's corner with the level origin; margins the level does not cover are mirrored. The block
// holds (L + W + R) x (T + B + H) samples in rows of W, the last rows being spare room for copies that run
// past a row's end.
struct CoarsePlacement {
  int32_t left, right, top, bottom;  // margins of the region in the picture
  int32_t originX, originY;          // the region's corner in the enlarged level, inside it
};
Plane<int16_t> PlaceCoarseLevel(PlaneView<const int16_t> up, int32_t workW, int32_t workH, const CoarsePlacement& g);

// plane = multiplier * ((plane - inputOffset) * gain, divided toward zero, or floored where the parameters
// ask) + outputOffset, clamped to max (and to 0 unless keepNegative). gain has the plane's size.
Status ApplyGainMap(const GainApplyParams& params, PlaneView<int16_t> plane, PlaneView<const int16_t> gain,
                    bool keepNegative, int32_t max, CXel4PartProgress* progress);

}  // namespace xel::stages
