// The luminance of a Bayer mosaic. Each colour of the 2 x 2 pattern is interpolated along its row (even
// rows carry colours 0 and 1, odd rows colours 2 and 3), then down the columns by (1 2 1) / 4, and the four
// colour planes are summed with their weights. Each output row is made from three rows of interpolated
// colours, those above, at and below it, kept in a ring of scratch rows, so that rows made in order cost one
// interpolated row each.
// The host counts the work as three passes: the interpolation along the rows in steps of two rows, then a
// step for each inner row going down the columns and one for each row of the sum. The rows themselves are
// made where their reader needs them, so a caller reports those steps on its own, ahead of the reader.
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

}  // namespace

BayerLumaRows::BayerLumaRows(const BayerLumaParams& params, PlaneView<const uint16_t> mosaic, int32_t sampleOffset)
    : params_(params), mosaic_(mosaic), sampleOffset_(sampleOffset), colours_(2 * mosaic.width(), mosaic.height(), 3) {
  for (int k = 0; k < 4; ++k) shifts_[k] = LumaShift(params.shiftCodes[k]);
}

void BayerLumaRows::Row(size_t y, uint16_t* out) {
  const size_t width = mosaic_.width(), height = mosaic_.height();
  // The first row, the last and every row of a mosaic too small to interpolate are 0.
  if (width < 4 || height < 3 || y == 0 || y + 1 == height) {
    std::fill_n(out, width, uint16_t{0});
    return;
  }
  auto colours = [&](size_t r) {
    int16_t* row = colours_.row(static_cast<int>(r));
    return RowColours{row, row + width};
  };
  // Rows y - 1 .. y + 1 along, those that the ring does not hold yet.
  const LevelOffsets offsets{sampleOffset_, params_.blackOffset};
  for (size_t r = centre_ + 1 == y ? y + 1 : y - 1; r <= y + 1; ++r)
    InterpolateAlongRow(mosaic_.row(r), width, offsets, colours(r));
  centre_ = y;
  // On an even row colours 0 and 1 come from the row itself and 2 and 3 from its neighbours.
  const int own = (y & 1) != 0 ? 2 : 0;
  const int others = 2 - own;
  SumColoursRow({colours(y - 1), colours(y), colours(y + 1)},
                {{{params_.weights[own], shifts_[own]},
                  {params_.weights[own + 1], shifts_[own + 1]},
                  {params_.weights[others], shifts_[others]},
                  {params_.weights[others + 1], shifts_[others + 1]}}},
                out, width);
}

Status StepBayerLuma(CXel4PartProgress* progress, size_t height) {
  // The interpolation along the rows steps by two for each pair of rows, the last pair of an odd height too.
  constexpr double kRowPairUnits = 2.0;
  const int64_t rows = static_cast<int64_t>(height);
  if (const Status s = StepRepeatedly(progress, (rows + 1) / 2, kRowPairUnits); !IsOk(s)) return s;
  if (const Status s = StepRepeatedly(progress, rows >= 3 ? rows - 2 : 0); !IsOk(s)) return s;
  return StepRepeatedly(progress, rows);
}

void BuildBayerLumaPlane(const BayerLumaParams& params, PlaneView<const uint16_t> mosaic, PlaneView<uint16_t> luma,
                         int32_t sampleOffset) {
  if (mosaic.width() == 0 || mosaic.height() == 0) return;
  // Runs of rows over the pool, each worker taking the next as it becomes free; a run interpolates the two
  // rows above its first once more.
  constexpr int kRunRows = 64;
  const auto runs = SharedRuns::OrCaller(0, static_cast<int>(mosaic.height()), mosaic.width(), kRunRows);
  ForEachRowRange(runs, [&](int first, int end) {
    BayerLumaRows rows(params, mosaic, sampleOffset);
    for (int y = first; y < end; ++y) rows.Row(size_t(y), luma.row(size_t(y)));
  });
}

}  // namespace xel::stages
