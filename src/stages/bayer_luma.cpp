// The luminance of a Bayer mosaic. Each colour of the 2 x 2 pattern is interpolated along its row (even
// rows carry colours 0 and 1, odd rows colours 2 and 3), then down the columns by (1 2 1) / 4, and the four
// colour planes are summed with their weights. One pass of three rows per output row: only the rows
// above, at and below are interpolated along, in scratch rows of the band.
// The host counts the work as three passes: the interpolation along the rows in steps of two rows, then a
// step for each inner row going down the columns and one for each row of the sum. The one pass makes the
// first kind of step as it goes and the other two once it has finished.
#include <algorithm>
#include <array>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/memory.h"
#include "core/rows.h"
#include "stages/tone_kernels.h"

namespace xel::stages {
namespace {

// The two colour values a row carries, interpolated along the row at every column it reaches.
struct RowColours {
  int16_t* first;   // colour 0 on even rows, 2 on odd rows: the one on odd columns
  int16_t* second;  // colour 1 or 3: the one on even columns
};

// What a level takes from its sample: the sample offset is added first (OffsetSample), the black offset
// then taken off.
struct LevelOffsets {
  int32_t sample, black;
};

// Each odd column c before the row's last sample and the even one before it take their values; columns 0
// and 1 and those past the last pair are 0. Levels are the offset samples less the black offset, none below
// 0; each sum is held to 32767, which holding the levels there first keeps exact. Rows have at least 4
// samples.
void InterpolateAlongRow(const uint16_t* row, size_t width, LevelOffsets offsets, RowColours out) {
  std::fill(out.first, out.first + width, int16_t{0});
  std::fill(out.second, out.second + width, int16_t{0});
  const auto pairs = static_cast<int32_t>((width - 3) / 2);  // c = 3, 5, .. while c + 1 < width
  Vectorised([&] {
    auto level = [&](int32_t x) {
      const int16_t sample = OffsetSample(static_cast<int16_t>(row[x]), offsets.sample, false);
      return std::min(std::max(WrapSub(sample, offsets.black), 0), 32767);
    };
    for (int32_t i = 0; i < pairs; ++i) {
      const int32_t c = 3 + 2 * i;
      const int32_t before = level(c - 2), even = level(c - 1), odd = level(c), after = level(c + 1);
      out.first[c - 1] = static_cast<int16_t>(std::min(odd + before, 32767));
      out.second[c - 1] = static_cast<int16_t>(std::min(2 * even, 32767));
      out.first[c] = static_cast<int16_t>(std::min(2 * odd, 32767));
      out.second[c] = static_cast<int16_t>(std::min(after + even, 32767));
    }
  });
}

int LumaShift(int32_t code) { return code >= 0 && code <= 2 ? 10 + code : 13; }

// A colour's share of the luminance: its weight and the shift that follows it.
struct ColourWeight {
  int32_t weight;
  int shift;
};

// (max(v, 0) x weight) >> shift, the product wrapping as a 32-bit word.
[[gnu::always_inline]] inline int32_t WeightedColour(int32_t v, ColourWeight w) {
  return WrapMul(std::max(v, 0), w.weight) >> w.shift;
}

// One row of the luminance: the row's own two colours (1 2 1) / 4 down the columns, which is half their
// value, and the two of the rows above and below, each a quarter of their sum; weighted and summed (the
// sum wraps as a 32-bit word, so the order of its terms does not matter), held to 0..65535. weights: the
// row's own colours first, then the neighbours'.
struct ColourRows {
  RowColours above, centre, below;
};
void SumColoursRow(const ColourRows& rows, const std::array<ColourWeight, 4>& weights, uint16_t* out, size_t width) {
  Vectorised([&] {
    for (size_t x = 0; x < width; ++x) {
      // Half of one 16-bit value or a quarter of the sum of two stays in the 16-bit range: no saturation acts.
      const int32_t ownFirst = 2 * int32_t{rows.centre.first[x]} / 4;
      const int32_t ownSecond = 2 * int32_t{rows.centre.second[x]} / 4;
      const int32_t otherFirst = (int32_t{rows.above.first[x]} + rows.below.first[x]) / 4;
      const int32_t otherSecond = (int32_t{rows.above.second[x]} + rows.below.second[x]) / 4;
      const int32_t sum =
          WrapAdd(WrapAdd(WeightedColour(ownFirst, weights[0]), WeightedColour(ownSecond, weights[1])),
                  WrapAdd(WeightedColour(otherFirst, weights[2]), WeightedColour(otherSecond, weights[3])));
      out[x] = static_cast<uint16_t>(std::clamp(sum, 0, 65535));
    }
  });
}

// The steps of the interpolation down the columns and of the sum, which the one pass did along with its own.
Status StepColumnsAndSum(CXel4PartProgress* progress, size_t height) {
  const int64_t rows = static_cast<int64_t>(height);
  if (const Status s = StepRepeatedly(progress, rows >= 3 ? rows - 2 : 0); !IsOk(s)) return s;
  return StepRepeatedly(progress, rows);
}

// The interpolation along the rows steps by two for each pair of rows, the last pair of an odd height too.
constexpr double kRowPairUnits = 2.0;

}  // namespace

Status BuildBayerLumaRows(const BayerLumaParams& params, PlaneView<const uint16_t> mosaic, LumaRowSink rowDone,
                          CXel4PartProgress* progress, int32_t sampleOffset) {
  const size_t width = mosaic.width();
  const size_t height = mosaic.height();
  if (width == 0 || height == 0) return Status::kOk;
  // The bands below make every row but the first and the last, which are 0.
  {
    Buffer<uint16_t> zeros = AllocateBuffer<uint16_t>(width);
    std::fill_n(zeros.get(), width, uint16_t{0});
    if (width < 4 || height < 3) {
      for (size_t y = 0; y < height; ++y) rowDone(y, zeros.get());
      if (const Status s = StepRepeatedly(progress, static_cast<int64_t>(height + 1) / 2, kRowPairUnits); !IsOk(s))
        return s;
      return StepColumnsAndSum(progress, height);
    }
    rowDone(0, zeros.get());
    rowDone(height - 1, zeros.get());
  }
  std::array<int, 4> shifts;
  for (int k = 0; k < 4; ++k) shifts[k] = LumaShift(params.shiftCodes[k]);

  // Runs of rows over the pool, each worker taking the next as it becomes free; a run interpolates the two
  // rows above its first once more. A pair's step after each odd row makes all of them but the last pair's,
  // which follows the pass.
  constexpr int kRunRows = 64;
  const auto rows = SharedRuns::OrCaller(1, static_cast<int>(height) - 1, width, kRunRows);
  const Status built = ForEachRowRangeUntil(rows, [&](int first, int end) {
    // Three rows of two colours each, the second colour's samples after the first's.
    Buffer<int16_t> scratch = AllocateBuffer<int16_t>(6 * width);
    const RowRing<int16_t> ring(scratch.get(), width, height, 3, static_cast<ptrdiff_t>(2 * width));
    Buffer<uint16_t> out = AllocateBuffer<uint16_t>(width);
    auto colours = [&](size_t r) { return RowColours{ring.row(r), ring.row(r) + width}; };
    const auto y0 = static_cast<size_t>(first);
    const LevelOffsets offsets{sampleOffset, params.blackOffset};
    InterpolateAlongRow(mosaic.row(y0 - 1), width, offsets, colours(y0 - 1));
    InterpolateAlongRow(mosaic.row(y0), width, offsets, colours(y0));
    for (size_t y = y0; y < static_cast<size_t>(end); ++y) {
      InterpolateAlongRow(mosaic.row(y + 1), width, offsets, colours(y + 1));
      // On an even row colours 0 and 1 come from the row itself and 2 and 3 from its neighbours.
      const bool odd = (y & 1) != 0;
      const int own = odd ? 2 : 0;
      const int others = odd ? 0 : 2;
      SumColoursRow({colours(y - 1), colours(y), colours(y + 1)},
                    {{{params.weights[own], shifts[own]},
                      {params.weights[own + 1], shifts[own + 1]},
                      {params.weights[others], shifts[others]},
                      {params.weights[others + 1], shifts[others + 1]}}},
                    out.get(), width);
      rowDone(y, out.get());
      if (odd && !IsOk(ProgressStepThunk(progress, kRowPairUnits))) return false;
    }
    return true;
  });
  if (!IsOk(built)) return built;
  if (const Status s = StepRepeatedly(progress, 1, kRowPairUnits); !IsOk(s)) return s;
  return StepColumnsAndSum(progress, height);
}

Status BuildBayerLumaPlane(const BayerLumaParams& params, PlaneView<const uint16_t> mosaic, PlaneView<uint16_t> luma,
                           CXel4PartProgress* progress) {
  return BuildBayerLumaRows(
      params, mosaic, [&](size_t y, const uint16_t* row) { std::copy_n(row, mosaic.width(), luma.row(y)); }, progress);
}

}  // namespace xel::stages
