// The detail engine's kernels against hand-worked values and against plain serial formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "core/cpu.h"
#include "core/curves.h"
#include "core/thread_pool.h"
#include "detail/adaptive_control.h"
#include "detail/band_stage.h"
#include "detail/detail.h"
#include "detail/detail_curves.h"
#include "detail/detail_params.h"
#include "detail/multi_band.h"
#include "detail/plane_filters.h"
#include "synthetic_scene.h"
#include "xel/properties.h"

namespace xel::detail {
namespace {

// The samples come row after row, width x height of them. They are stored through row(y), so the
// plane may pad its rows to a stride wider than its width without shifting a sample.
IntPlane PlaneOf(size_t width, size_t height, const std::vector<int32_t>& samples) {
  IntPlane plane = MakeIntPlane(width, height);
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) plane.row(y)[x] = samples[y * width + x];
  return plane;
}

// The inverse of PlaneOf: the samples in row order, widened to 32 bits and without the padding
// between rows, so that planes of different strides and sample types compare as equal vectors. An
// empty plane gives an empty vector.
template <class T>
std::vector<int32_t> SamplesOf(const Plane<T>& plane) {
  std::vector<int32_t> out;
  for (size_t y = 0; y < plane.height(); ++y) out.insert(out.end(), plane.row(y), plane.row(y) + plane.width());
  return out;
}

// Samples from lo to hi, both ends included. The same seed and size must give the same plane
// again: the band stage test builds its coring planes twice from one seed. The width of the range,
// hi - lo + 1, is taken in 32 bits, so it has to stay below 2^31; the widest range used here is
// -1000000000 to 1000000000.
IntPlane RandomPlane(size_t width, size_t height, uint32_t seed, int32_t lo, int32_t hi) {
  scene::Random random(seed);
  std::vector<int32_t> samples(width * height);
  for (auto& s : samples) s = lo + static_cast<int32_t>(random.Next() % uint64_t(hi - lo + 1));
  return PlaneOf(width, height, samples);
}

// 16-bit samples as the host hands them: a region of a larger plane, `margin` samples in from each side, with
// the samples around it alternately the type's highest and lowest value. A kernel that reads outside the
// region, or that steps from row to row by anything but the host's stride, changes its result.
template <class T>
class HostSamples {
 public:
  // Stands for "no host plane": ExpectMatchesFormula and Flat hold one of these when the samples
  // are not to be read as the host's.
  HostSamples() = default;
  template <class SampleAt>
  HostSamples(size_t width, size_t height, size_t margin, SampleAt sampleAt)
      : whole_(Plane<T>::Create(width + 2 * margin, height + 2 * margin)),
        margin_(margin),
        width_(width),
        height_(height) {
    // The whole plane is filled, margin included. The margin's extremes alternate like a
    // chessboard, so a read one sample outside the region along a row or a column meets either the
    // highest or the lowest value and not a plausible neighbour.
    for (size_t y = 0; y < whole_.height(); ++y)
      for (size_t x = 0; x < whole_.width(); ++x) {
        const bool inside = x >= margin && x < margin + width && y >= margin && y < margin + height;
        // The sample is narrowed to T here, so the caller keeps its values within T's range. The
        // callback sees coordinates counted from the region's own corner, not from the corner of
        // the whole plane.
        whole_.row(y)[x] = inside             ? T(sampleAt(x - margin, y - margin))
                           : (x + y) % 2 != 0 ? std::numeric_limits<T>::max()
                                              : std::numeric_limits<T>::min();
      }
  }
  // A view into whole_, without a copy: this object must outlive each view taken from it.
  PlaneView<const T> view() const { return whole_.view().crop(margin_, margin_, width_, height_); }

 private:
  Plane<T> whole_;
  size_t margin_ = 0, width_ = 0, height_ = 0;
};

// The host's 16-bit samples of a plane whose samples lie in 0..65535. Planes given different margins lie at
// different origins, and at different strides where their widths with the margins round up to different
// numbers of 64-byte blocks.
HostSamples<uint16_t> HostPlaneOf(const IntPlane& plane, size_t margin = 3) {
  // The samples are copied while the object is built, so the plane passed in may be a temporary;
  // the lambda's reference to it is not used afterwards.
  return HostSamples<uint16_t>(plane.width(), plane.height(), margin,
                               [&](size_t x, size_t y) { return plane.row(y)[x]; });
}

TEST(DetailFilters, RowAndColumnCasesByHand) {
  // Input and output are the same view, so the filter has to keep the unfiltered neighbours
  // itself. At x = 2 the sum is 8 + 2 x 0 - 4 = 4, which gives 1; had the filter read its own
  // result 5 in place of the 8, it would give 0. The two end samples have no full window and keep
  // their values.
  IntPlane row = PlaneOf(5, 1, {4, 8, 0, -4, 4});
  FilterRows<Smooth3, Divide<4>>(row.view(), row.view());
  EXPECT_EQ(SamplesOf(row), (std::vector<int32_t>{4, 5, 1, -1, 4}));

  IntPlane dip = PlaneOf(3, 1, {0, -1, 0});
  // The clone is taken before the first filter runs, because that filter overwrites dip in place.
  // Both normalisations then start from the same sum, 0 - 2 + 0 = -2.
  IntPlane shifted = ClonePlane(dip.view());
  FilterRows<Smooth3, Divide<4>>(dip.view(), dip.view());
  FilterRows<Smooth3, Shift<2>>(shifted.view(), shifted.view());
  EXPECT_EQ(SamplesOf(dip), (std::vector<int32_t>{0, 0, 0}));       // -2 / 4 truncates
  EXPECT_EQ(SamplesOf(shifted), (std::vector<int32_t>{0, -1, 0}));  // -2 >> 2 floors

  // Four ones halved give 2. Although four samples count, two at each end keep their value: the
  // kernel's reach is 2 on both sides, not 1 on one and 2 on the other.
  IntPlane ones = PlaneOf(8, 1, std::vector<int32_t>(8, 1));
  FilterRows<Trailing4, Divide<2>>(ones.view(), ones.view());
  EXPECT_EQ(SamplesOf(ones), (std::vector<int32_t>{1, 1, 2, 2, 2, 2, 1, 1}));

  // On a ramp that rises by 1 a sample, the slope at x = 2 is 3 + 4 - 0 - 1 = 6, and the same at x
  // = 3 and x = 4. The samples 0, 1, 5 and 6 at the ends are the input passed through, not slopes.
  IntPlane ramp = PlaneOf(7, 1, {0, 1, 2, 3, 4, 5, 6});
  FilterRows<Slope5, Divide<1>>(ramp.view(), ramp.view());
  EXPECT_EQ(SamplesOf(ramp), (std::vector<int32_t>{0, 1, 6, 6, 6, 5, 6}));

  // A row of four is shorter than the five taps, so nothing in it is filtered. A row of five has
  // exactly one full window, at x = 2: the sum is 88, and 88 / 16 truncates 5.5 to 5.
  IntPlane narrow = PlaneOf(4, 1, {1, 9, 3, 7}), five = PlaneOf(5, 1, {1, 9, 3, 7, 5});
  FilterRows<Smooth5, Divide<16>>(narrow.view(), narrow.view());
  FilterRows<Smooth5, Divide<16>>(five.view(), five.view());
  EXPECT_EQ(SamplesOf(narrow), (std::vector<int32_t>{1, 9, 3, 7}));
  EXPECT_EQ(SamplesOf(five), (std::vector<int32_t>{1, 9, (1 + 36 + 18 + 28 + 5) / 16, 7, 5}));

  // Here the output is a separate plane, so the rows that are not filtered have to be copied into
  // it. With two rows neither has a neighbour on both sides, and the result is the input.
  IntPlane low = PlaneOf(2, 2, {1, 2, 3, 4}), out2 = MakeIntPlane(2, 2);
  FilterColumns<HighPass3, Divide<1>>(low.view(), out2.view());
  EXPECT_EQ(SamplesOf(out2), SamplesOf(low));
  // With three rows the middle one is filtered: twice the sample less the ones above and below, 10
  // - 1 - 4 = 5 and 6 - 2 - 9 = -5. The outer rows come through as they were.
  IntPlane three = PlaneOf(2, 3, {1, 2, 5, 3, 4, 9}), out3 = MakeIntPlane(2, 3);
  FilterColumns<HighPass3, Divide<1>>(three.view(), out3.view());
  EXPECT_EQ(SamplesOf(out3), (std::vector<int32_t>{1, 2, 10 - 1 - 4, 6 - 2 - 9, 4, 9}));
}

// The filters against the formula written out sample by sample, on planes large enough to be shared out
// over the pool; with `host`, of the host's 16-bit samples over their whole range, read where they lie.
template <class K, class Norm>
void ExpectMatchesFormula(bool alongRows, bool host) {
  const size_t width = 61, height = 47;
  // The engine's own planes may hold negative samples, and there the two ways of normalising part:
  // a sum of -2 gives 0 when divided by 4 and -1 when shifted by 2. The host's samples are never
  // negative, so for them the range is that of 16 bits.
  const IntPlane input = host ? RandomPlane(width, height, 8, 0, 65535) : RandomPlane(width, height, 7, -40000, 70000);
  const HostSamples<uint16_t> hostInput = host ? HostPlaneOf(input) : HostSamples<uint16_t>();
  IntPlane out = MakeIntPlane(width, height);
  // A generic lambda, because the host's samples and the engine's own come as different view
  // types; both must lead to the same 32-bit output.
  const auto filter = [&](auto from) {
    if (alongRows)
      FilterRows<K, Norm>(from, out.view());
    else
      FilterColumns<K, Norm>(from, out.view());
  };
  if (host)
    filter(HostView(hostInput.view()));
  else
    filter(ConstIntView(input.view()));
  // A sample is filtered only where the whole window lies inside the plane along the filtered
  // axis. With a radius of 3 and a width of 61 that is x = 3 to 57; elsewhere the expected value
  // is the input sample itself.
  const int r = K::radius;
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) {
      const size_t along = alongRows ? x : y, extent = alongRows ? width : height;
      int32_t expected = input.row(y)[x];
      if (along >= size_t(r) && along + r < extent) {
        int32_t sum = 0;
        // The taps are applied in the order of the samples, the first to the one at -r. The order
        // matters for Slope5 and Trailing4, whose taps are not the same from both ends.
        for (int k = -r; k <= r; ++k) sum += K::taps[k + r] * (alongRows ? input.row(y)[x + k] : input.row(y + k)[x]);
        expected = Norm::Apply(sum);
      }
      // An assertion that fails here leaves this helper at the first wrong sample, so one fault
      // does not print thousands of lines; the caller goes on with the next kernel.
      ASSERT_EQ(out.row(y)[x], expected) << x << "," << y;
    }
}

TEST(DetailFilters, EveryKernelMatchesItsFormula) {
  for (bool rows : {true, false})
    for (bool host : {false, true}) {
      SCOPED_TRACE(testing::Message() << (rows ? "rows" : "columns") << (host ? ", host samples" : ""));
      // Smooth3 is tested with both normalisations, as they differ only on negative sums.
      ExpectMatchesFormula<Smooth3, Divide<4>>(rows, host);
      ExpectMatchesFormula<Smooth3, Shift<2>>(rows, host);
      ExpectMatchesFormula<Smooth5, Divide<16>>(rows, host);
      ExpectMatchesFormula<Smooth7, Divide<8>>(rows, host);
      ExpectMatchesFormula<HighPass5, Divide<1>>(rows, host);
      ExpectMatchesFormula<Slope5, Divide<1>>(rows, host);
      ExpectMatchesFormula<Trailing4, Divide<2>>(rows, host);
    }
}

// A filter along the columns and then one along the rows, written out sample by sample: `pre` taken by the
// input's samples, `post` giving the output's.
template <class ColumnK, class ColumnNorm, class RowK, class RowNorm, class Pre, class Post>
std::vector<int32_t> TwoPassesByFormula(const IntPlane& input, Pre pre, Post post) {
  // The result of the first pass is kept whole in `across` before the second starts. The two
  // cannot be joined into one sum over a rectangle: the first pass is normalised, and so rounded,
  // before the second weighs its results.
  const size_t width = input.width(), height = input.height();
  std::vector<int32_t> across(width * height), expected(width * height);
  const int cr = ColumnK::radius, rr = RowK::radius;
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) {
      // Near the top and the bottom the column filter has no full window, and the sample goes on
      // as `pre` gives it. It still takes part in the row pass below.
      int32_t v = pre(input.row(y)[x]);
      if (y >= size_t(cr) && y + cr < height) {
        int32_t sum = 0;
        for (int k = -cr; k <= cr; ++k) sum += ColumnK::taps[k + cr] * pre(input.row(y + k)[x]);
        v = ColumnNorm::Apply(sum);
      }
      across[y * width + x] = v;
    }
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) {
      int32_t v = across[y * width + x];
      if (x >= size_t(rr) && x + rr < width) {
        int32_t sum = 0;
        // The row pass reads the column pass's results and not the input. `post` is applied to
        // each sample, also to those at the ends of a row that the pass leaves as they are.
        for (int k = -rr; k <= rr; ++k) sum += RowK::taps[k + rr] * across[y * width + x + k];
        v = RowNorm::Apply(sum);
      }
      expected[y * width + x] = post(v);
    }
  return expected;
}

// The rows made into a ring, for a band starting at every row, against the two filters written out over the
// plane made whole: widths and heights from 1 to a few times the kernels' reach, where the ends of a row or
// of the band's window overlap.
template <class ColumnK, class ColumnNorm, class RowK, class RowNorm>
void ExpectMadeRowsMatchTwoPasses(size_t width, size_t height) {
  // The seed follows from the size, so each size has samples of its own and a failure comes back
  // the same on the next run. The range has both signs, so truncation and flooring differ.
  const IntPlane input = RandomPlane(width, height, uint32_t(width * 37 + height), -70000, 70000);
  const std::vector<int32_t> expected =
      TwoPassesByFormula<ColumnK, ColumnNorm, RowK, RowNorm>(input, AsRead{}, AsRead{});
  // Makes one row of the filter's input on demand: row v, exactly width samples, written where the
  // filter points. Here it copies a finished plane, so the result can be held against two passes
  // over that plane.
  const auto make = [&](size_t v, int32_t* row) { std::memcpy(row, input.row(v), width * sizeof(int32_t)); };
  // One ring for every band, as a thread takes run after run: each band after the first is started afresh
  // over the rows the one before left in the ring.
  MadeRowsFilter<ColumnK, ColumnNorm, RowK, RowNorm, decltype(make)> rows(width, height, make);
  // A band that starts at row `first` must still see the rows above it that its column window
  // reaches. If it took its first row for the top of the plane, the rows near the start would come
  // out unfiltered and differ from the whole-plane result.
  for (size_t first = 0; first < height; ++first) {
    // The newly built filter already stands at row 0, so Start is left out for the first band;
    // this also tests the state the constructor leaves.
    if (first > 0) rows.Start(first);
    // Rows are asked for one after another from the start of the band to the last row of the
    // plane, which also takes the window over the bottom edge. Each returned row is compared
    // before the next is asked for.
    for (size_t y = first; y < height; ++y) {
      const int32_t* row = rows.Row(y);
      for (size_t x = 0; x < width; ++x)
        ASSERT_EQ(row[x], expected[y * width + x])
            << width << "x" << height << ", band from " << first << ", at " << x << "," << y;
    }
  }
}

// The sizes from 1 to 12 cover planes smaller than the window, exactly as large, and larger. The
// third pair has a reach of 2 down the columns and 3 along the rows, so mixing up the two radii
// shows; in the first two pairs they are equal.
TEST(DetailFilters, MadeRowsMatchTheTwoPassesForEveryBandStart) {
  for (size_t width = 1; width <= 12; ++width)
    for (size_t height = 1; height <= 12; ++height) {
      ExpectMadeRowsMatchTwoPasses<Smooth3, Divide<4>, Smooth3, Divide<4>>(width, height);
      ExpectMadeRowsMatchTwoPasses<Smooth5, Divide<16>, Smooth5, Divide<16>>(width, height);
      ExpectMadeRowsMatchTwoPasses<Smooth5, Divide<16>, Smooth7, Divide<8>>(width, height);
    }
}

// Curve entries around the places where a segment begins, where a limit takes hold or where the
// curve goes flat. An index off by one or a rounding the other way changes at least one of them.
TEST(DetailCurves, DefaultTablesAtTheirKnees) {
  const MultiBandSection s = DefaultMultiBandSection();
  LevelTable level;
  BuildLevelTable256(s.fineLevelTable, level);
  EXPECT_EQ(level[15], 28);
  EXPECT_EQ(level[16], 30);
  EXPECT_EQ(level[31], 56);
  EXPECT_EQ(level[63], 73);
  EXPECT_EQ(level[127], 101);
  for (size_t i = 228; i < 256; ++i) EXPECT_EQ(level[i], 127) << i;

  Curve1024 main;
  BuildPiecewiseCurve1024(s.fineGainCurve.mainPositive, main);
  // The curve is the lower of a steep rise and the segments' falling lines. The rise gives 384 at
  // entry 3 and would give 512 at entry 4, where the first segment's 397 is lower and takes over.
  EXPECT_EQ(main[0], 0);      // rise limit 0 x 128
  EXPECT_EQ(main[3], 384);    // rise limit 3 x 128
  EXPECT_EQ(main[4], 397);    // 400 - (4 x 15) / 16
  EXPECT_EQ(main[200], 223);  // segment 2: 245 - (40 x 9) / 16
  EXPECT_EQ(main[1023], 0);   // fall limit

  Curve1024 band;
  // Parameters that are all zero give a curve of zeros, so a band that is not set adds nothing to
  // the main curve it is summed with.
  BuildThresholdCurve1024({}, band);
  for (int32_t v : band) ASSERT_EQ(v, 0);
  // Both knees are given at half scale: 10 stands for entry 20 and 300 for entry 600. At entry 30
  // the rise is 10 / 2 = 5. At 200 it would be 90 but stops at 64. At 700 the fall has taken 100 /
  // 4 = 25 from the 64, which leaves 39.
  BuildThresholdCurve1024({300, 1, 10, 2, 16, 2}, band);  // rise from 20 by 1/2, fall from 600 by 1/4
  EXPECT_EQ(band[20], 0);
  EXPECT_EQ(band[30], 5 * 16 >> 4);
  EXPECT_EQ(band[200], 64 * 16 >> 4);
  EXPECT_EQ(band[700], (64 - 25) * 16 >> 4);
}

TEST(DetailCurves, KneesOutsideTheTableWriteOnlyItsEntries) {
  // Knees far outside 0..1023 still choose a segment per entry; nothing outside the table is written.
  Curve1024 table;
  // The first knee lies before the table and the second behind it, so each entry falls in the
  // middle segment, whose level is 10 and whose slope is 0.
  BuildPiecewiseCurve1024({{900, 10, 100}, -5000, 100000, {0, 0, 0}, 0, 0, 0}, table);
  for (int32_t v : table) ASSERT_EQ(v, 10);
  // The knees are in reverse order here: each entry is before the first knee and also past the
  // second.
  BuildPiecewiseCurve1024({{900, 10, 100}, 5000, -7, {16, 0, 0}, 0, 0, 0}, table);
  for (size_t i = 0; i < table.size(); ++i) ASSERT_EQ(table[i], 100) << i;  // the later segment wins
  // Both knees lie behind the table, so the first segment covers all of it. A slope of 16 falls by
  // 1 an entry: from 900 at entry 0 it would reach -123 at entry 1023, and the limit holds it at
  // 0.
  BuildPiecewiseCurve1024({{900, 10, 100}, 5000, 100000, {16, 0, 0}, 0, 0, 0}, table);
  EXPECT_EQ(table[0], 900);
  EXPECT_EQ(table[1023], 0);
}

TEST(DetailCoring, ThresholdThenThreeSegmentsPerSign) {
  CoringBlock block{};
  block.levelGain = 2;
  block.levelShift = 1;  // threshold = coring level
  // The knees count from the threshold and not from zero. With a threshold of 40 the positive
  // side's second segment starts at a sample of 140 and its third at 240. Each segment starts
  // again from zero at its knee and adds its own offset, so the response may jump there.
  block.positive = {100, 200, {16, 8, 4}, {4, 3, 2}, 0, {1000, 2000}};
  block.negative = {50, 60, {32, 0, 0}, {4, 0, 0}, 0, {7, 9}};
  EXPECT_EQ(CoreSample(30, 40, block), 0);  // inside the threshold
  EXPECT_EQ(CoreSample(-40, 40, block), 0);
  EXPECT_EQ(CoreSample(90, 40, block), 50);     // e = 50: 50 x 16 >> 4
  EXPECT_EQ(CoreSample(190, 40, block), 1050);  // e = 150: (50 x 8 >> 3) + 1000
  EXPECT_EQ(CoreSample(340, 40, block), 2100);  // e = 300: (100 x 4 >> 2) + 2000
  EXPECT_EQ(CoreSample(-60, 40, block), -40);   // e = 20: 20 x 32 >> 4, negated
  EXPECT_EQ(CoreSample(-95, 40, block), -7);    // e = 55: segment 2 of the negative side
  // The offset alone would take the result far past the range; the sum is limited after the offset
  // is added, not only before.
  block.positive.offset[1] = 30000;
  EXPECT_EQ(CoreSample(340, 40, block), 16383);
  // At coring level 0 the threshold is 0 as well, so e = 20000 lies in the third negative segment.
  // Its slope is 0, which leaves the offset 9 with the sample's sign.
  EXPECT_EQ(CoreSample(-20000, 0, block), -9);
}

TEST(DetailRules, FixedPointResponses) {
  // At or below 128 the gain is 64 plus what is left to 128, at most 63: for 64 it is 64 + 63 =
  // 127, and 127 x 100 >> 5 = 396. At 128 nothing is left, and 6400 >> 5 = 200.
  EXPECT_EQ(OctaveGain(100, 64, 5, OctaveForm::kGradient), 396);
  EXPECT_EQ(OctaveGain(100, 128, 5, OctaveForm::kGradient), 200);
  EXPECT_EQ(OctaveGain(100, 256, 5, OctaveForm::kGradient), 100);
  // The two forms differ at exactly 1024. The gradient form is already in its last octave: 1024 >>
  // 4 = 64, a gain of 127, 12700 >> 9 = 24. The colour form still counts 1024 to the octave
  // before: 1024 >> 3 = 128, a gain of 64, 6400 >> 8 = 25.
  EXPECT_EQ(OctaveGain(100, 1024, 5, OctaveForm::kGradient), 24);
  EXPECT_EQ(OctaveGain(100, 1024, 5, OctaveForm::kColour), 25);
  EXPECT_EQ(SlopeRamp(10, 10, 3), 0);
  // Slope code 3 is exponent 1 with the half step: 4 above the threshold gives 4 x 4 = 16, plus
  // half is 24, and 24 >> 2 = 6. At 500 the distance stops at 127, so the ramp ends at 762 >> 2 =
  // 190.
  EXPECT_EQ(SlopeRamp(14, 10, 3), 6);
  EXPECT_EQ(SlopeRamp(500, 10, 3), 190);
  // Code 8 is exponent 4 without the low bit: 10 << 1 = 20, three quarters of that is 15, and 127
  // - 15 = 112. At 200 the same steps take away 300, and the ramp stays at 0.
  EXPECT_EQ(FallingRamp(10, 0, 8), 112);
  EXPECT_EQ(FallingRamp(200, 0, 8), 0);
  // The fold looks at the low 11 bits as a signed word and turns a negative one into its
  // complement, so -5 gives 4 and not 5. Values from 1024 on have the sign bit set: 1500 is 476
  // above 1024 and gives 1023 - 476 = 547.
  const std::pair<int32_t, int32_t> folds[] = {{5, 5}, {-5, 4}, {-1024, 1023}, {1023, 1023}, {1024, 1023}, {1500, 547}};
  for (const auto& [in, out] : folds) EXPECT_EQ(FoldMagnitude11(in), out) << in;
}

// Plain per-sample forms of the widened kernels, with the branches the kernels avoid.
int32_t PlainCore(int32_t v, int32_t c, const CoringBlock& b) {
  // The threshold grows with the coring level and is limited, so a steep level gain cannot carry
  // it out of the samples' range.
  const int32_t threshold = std::min((c * b.levelGain) >> b.levelShift, 16383);
  const CoringHalf& h = v < 0 ? b.negative : b.positive;
  // Works on the magnitude beyond the threshold. A sample inside the threshold gives e = 0 and not
  // a negative number, which the segments would turn into a detail of the wrong sign.
  const int32_t e = std::max((v < 0 ? -v : v) - threshold, 0);
  int32_t r;
  if (e < h.firstKnee)
    r = std::clamp((e * h.slope[0]) >> h.shift[0], -16384, 16383);
  else if (e < h.secondKnee)
    r = std::clamp(((e - h.firstKnee) * h.slope[1]) >> h.shift[1], -16384, 16383) + h.offset[0];
  else
    r = std::clamp(((e - h.secondKnee) * h.slope[2]) >> h.shift[2], -16384, 16383) + h.offset[1];
  // The offsets are added after each segment's own limit, so the sum is limited again. The limit
  // after the sign is put back is needed too: -16384 negated is 16384, one more than the highest
  // value.
  r = std::clamp(r, -16384, 16383);
  return std::clamp(v < 0 ? -r : r, -16384, 16383);
}

// Compares the vector forms of the coring and of the gain with formulas that take one sample at a
// time. No width among the sizes is a multiple of eight, so a row always ends in a group that does
// not fill a vector of eight 32-bit samples.
TEST(DetailKernels, WidenedPlanesMatchTheirPlainFormsOnOddSizes) {
  CoringBlock block{};
  block.levelGain = 3, block.levelShift = 2;
  block.positive = {40, 300, {24, 12, 5}, {3, 4, 5}, 0, {90, 300}};
  block.negative = {30, 200, {20, 10, 6}, {3, 2, 4}, 0, {80, 240}};
  GainCurveBlock gain = DefaultMultiBandSection().fineGainCurve;
  // Scale 200 is not the neutral 256, and the positive band curve is switched on, so leaving out
  // either step changes the result.
  gain.outputScale = 200, gain.bandPositive = {300, 2, 20, 3, 200, 2};
  const std::pair<size_t, size_t> sizes[] = {{1, 1}, {2, 3}, {7, 1}, {17, 5}, {33, 9}, {70, 3}};
  for (bool avx2Off : {false, true}) {
    // The switch holds for the whole process, not for this test alone; it is set back at the end
    // so that later tests run with the processor's own instruction set again.
    DisableAvx2ForTesting(avx2Off);
    for (const auto& [width, height] : sizes) {
      SCOPED_TRACE(testing::Message() << width << " x " << height << (avx2Off ? ", no AVX2" : ""));
      const IntPlane layer = RandomPlane(width, height, 11, -3000, 3000);
      const IntPlane coring = RandomPlane(width, height, 12, 0, 255);
      IntPlane cored = MakeIntPlane(width, height);
      CoreLayer(layer.view(), coring.view(), block, cored.view());
      // The gain of a detail sum, with every optional input, against its per-sample formula.
      const IntPlane brightness = RandomPlane(width, height, 13, 0, 1200);
      const HostSamples<uint16_t> hostBrightness = HostPlaneOf(brightness);
      const IntPlane levelGain = RandomPlane(width, height, 14, 8000, 30000);
      const HostSamples<uint16_t> hostLevelGain = HostPlaneOf(levelGain);
      const IntPlane curveGain = RandomPlane(width, height, 15, 100, 400);
      std::vector<int32_t> levelMap(kLevelMapEntries);
      // A sawtooth and not the identity, so that reading the map at a wrong index gives a
      // different level.
      for (size_t i = 0; i < levelMap.size(); ++i) levelMap[i] = int32_t(i % 3000);
      for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
          ASSERT_EQ(cored.row(y)[x], PlainCore(layer.row(y)[x], coring.row(y)[x], block)) << x << ", " << y;
      // Index shifts right, none and left: the levels (up to 1499) reach past both curves' ends with the last
      // two, so that a wrong shift or limit of either index shows.
      for (int32_t indexShift : {-1, 0, 2}) {
        SCOPED_TRACE(testing::Message() << "index shift " << indexShift);
        gain.indexShift = indexShift;
        GainCurves curves;
        BuildGainCurves(gain, curves);
        // A negative count shifts right. It is written as two cases because a shift by a negative
        // count has no defined result in C++.
        const auto shifted = [](int32_t v, int32_t n) { return n >= 0 ? v << n : v >> -n; };
        IntPlane gained = MakeIntPlane(width, height);
        ApplyDetailGainCurves(
            gain, layer.view(),
            {hostBrightness.view(), curveGain.view(), hostLevelGain.view(), levelMap.data(), 0.5, false},
            gained.view());
        // An exposure of 0.5 stops as a gain in 512ths: 1.41421 x 512 is 724.07, cut to 724.
        const int32_t exposureGain = int32_t(std::exp2(0.5) * 512.0);
        for (size_t y = 0; y < height; ++y)
          for (size_t x = 0; x < width; ++x) {
            const int32_t s = layer.row(y)[x];
            // Brightness 1000 gives 724 x 1000 / 512 = 1414, and a level gain of 16384 leaves it
            // so. The order of the divisions is part of the result, since each one truncates
            // before the next multiplication.
            int32_t level = exposureGain * brightness.row(y)[x] / 512 * levelGain.row(y)[x] / 16384;
            // The map holds levels at twice their scale: it is read at 2 x level, and the value
            // found is halved. The index is limited to the last entry, so a very bright sample
            // takes that entry's level.
            level = levelMap[size_t(std::clamp(2 * level, 0, int32_t(kLevelMapEntries) - 1))] >> 1;
            const size_t i1 = size_t(std::clamp(shifted(level, indexShift), 0, 1023));
            // The band curve is read at half the main curve's scale, hence the shift that is one
            // less and the last index of 511. At shift 0 a level of 1000 reads the main curve at
            // 1000 and the band curve at 500.
            const size_t i2 = size_t(std::clamp(shifted(level, indexShift - 1), 0, 511));
            // The sign of the detail, not of the level, picks the pair of curves. Zero counts as
            // positive.
            int32_t v = s < 0 ? curves.mainNegative[i1] + curves.bandNegative[i2]
                              : curves.mainPositive[i1] + curves.bandPositive[i2];
            // The sum of the curves is limited to 1023 before the scale, and again after the curve
            // gain. A sum of 512 at scale 200 gives 400, and a curve gain of 320 makes that 400 x
            // 320 >> 8 = 500.
            v = std::min((std::min(v, 1023) * gain.outputScale >> 8) * curveGain.row(y)[x] >> 8, 1023);
            ASSERT_EQ(gained.row(y)[x], (v * s) >> (gain.outputShift + 3)) << x << ", " << y;
          }
      }
    }
  }
  DisableAvx2ForTesting(false);
}

TEST(DetailRules, BranchFreeRulesMatchTheirPlainForms) {
  // The range goes from below the threshold, where both ramps sit at one end, to beyond the point
  // where their distances stop. The codes 0 to 15 take in each exponent from 0 to 7 with and
  // without the low bit.
  for (int32_t v = -1100; v <= 2100; v += 7)
    for (int32_t code = 0; code < 16; ++code) {
      // Slope code: exponent min(bits 1..3, 6), half step again with bit 0.
      int32_t s = std::clamp(v - 9, 0, 127) * (2 << std::min((code >> 1) & 7, 6));
      if (code & 1) s += s >> 1;
      ASSERT_EQ(SlopeRamp(v, 9, code), s >> 2) << v << ", code " << code;
      const int32_t d = std::clamp(v - 9, 0, 511), e = (code >> 1) & 7;
      // The exponent sets the steepness: 5 leaves the distance as it is, smaller ones shift it up
      // and larger ones down, again as two cases to avoid a negative count.
      const int32_t f = e <= 5 ? d << (5 - e) : d >> (e - 5);
      // With the low bit set the fall takes half of f, without it three quarters. For f = 20 that
      // is 10 or 15.
      const int32_t k = (code & 1) ? f >> 1 : (f + (f >> 1)) >> 1;
      ASSERT_EQ(FallingRamp(v, 9, code), std::clamp(127 - k, 0, 127)) << v << ", code " << code;
    }
  // The range passes each octave's end at 128, 256, 512 and 1023 or 1024, and a few negative
  // levels, which belong to the first octave.
  for (int32_t t = -5; t <= 3000; ++t)
    for (OctaveForm form : {OctaveForm::kGradient, OctaveForm::kColour}) {
      const int32_t top = form == OctaveForm::kGradient ? 1023 : 1024;
      int r = 4;
      if (t <= 128)
        r = 0;
      else if (t <= 256)
        r = 1;
      else if (t <= 512)
        r = 2;
      else if (t <= top)
        r = 3;
      // For t = 200 the octave is r = 1: 200 >> 1 = 100, and the gain is 64 + 28 = 92. Then 92 x
      // -301 >> 3 floors to -3462; the negative input is there to show a division that truncates,
      // which would give -3461.
      const int32_t g = 64 + std::clamp(128 - (t >> r), 0, 63);
      ASSERT_EQ(OctaveGain(-301, t, 2, form), (g * -301) >> (2 + r)) << t;
    }
}

// The attenuation of the coarse part read plainly, one whole-plane step at a time: the smoothing of the
// level and of the clamped excess, the octave segment of the level, the shift, the limit and the ramp.
std::vector<int32_t> PlainExcessAttenuation(const MultiBandSection& s, const IntPlane& colour1,
                                            const IntPlane& colour2) {
  const size_t width = colour1.width(), height = colour1.height();
  const auto at = [width](std::vector<int32_t>& p, size_t x, size_t y) -> int32_t& { return p[y * width + x]; };
  // 1 2 1 / 4 down the columns, then along the rows; the outermost row or column keeps its value.
  const auto smooth = [&](std::vector<int32_t> p) {
    // Two buffers take turns, so that no sum reads a sample the same pass has already changed.
    // After the column pass all of it goes back into p, because the row pass leaves the first and
    // last column alone, and these must hold the column pass's results.
    std::vector<int32_t> q = p;
    for (size_t y = 1; y + 1 < height; ++y)
      for (size_t x = 0; x < width; ++x) at(q, x, y) = (at(p, x, y - 1) + 2 * at(p, x, y) + at(p, x, y + 1)) / 4;
    p = q;
    for (size_t y = 0; y < height; ++y)
      for (size_t x = 1; x + 1 < width; ++x) at(p, x, y) = (at(q, x - 1, y) + 2 * at(q, x, y) + at(q, x + 1, y)) / 4;
    return p;
  };
  // Level and excess both start from colour 1; only the excess then has colour 2 taken away.
  std::vector<int32_t> level = SamplesOf(colour1), excess = SamplesOf(colour1);
  const std::vector<int32_t> c2 = SamplesOf(colour2);
  // The excess is limited at 0 before it is smoothed, so places where colour 2 is the stronger do
  // not cancel an excess beside them. Limiting after the smoothing would give other values.
  for (size_t i = 0; i < excess.size(); ++i) excess[i] = std::clamp(excess[i] - c2[i], 0, 16383);
  level = smooth(level);
  excess = smooth(excess);
  std::vector<int32_t> out(level.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const int32_t x = level[i], y = excess[i];
    // The word of the segment (0 below 128, then one per octave from 128, the last from 8192) and the shift.
    int word = 0, k = 0, offset = 0;
    if (x >= 128) {
      offset = 128;
      word = 1;
      // Each octave is brought back to start at 128. A level of 300 passes 256 once, so word = 2
      // and k = 1, and (300 >> 1) - 128 = 22 is its place in the segment. From 8192 on the word
      // stays 7 and the shift 6, however high the level is.
      for (int32_t top = 256; word < 7 && x >= top; top *= 2) ++word, ++k;
    }
    // The segment's line gives a factor from the level, and the factor then scales the excess. The
    // factor is limited to 0..2047 and the excess is at most 16383, so the product fits in 32
    // bits.
    const int32_t q = (((x >> k) - offset) * s.excessSlope[word] + s.excessBase[word] * 32) >> 2;
    const int32_t z = std::clamp((std::clamp(q, 0, 2047) * y) >> (s.excessShiftBy[word] + 5), 0, 16383);
    const int32_t w = std::clamp(z >> s.excessShift, 0, 8191);
    const int32_t d = std::clamp(w - s.excessLevelOffset, 0, 8191);
    const int32_t v =
        std::min(s.excessCap, s.excessBaseLevel + std::clamp((d * s.excessGain) >> s.excessGainShift, 0, 511));
    // 256 means that the coarse detail is left whole. A value above that counts as 256, and so
    // does the stage when it is switched off; the caller then multiplies by nothing less.
    out[i] = s.excessEnable != 0 && v < 257 ? v : 256;
  }
  return out;
}

TEST(DetailBands, ExcessAttenuationMatchesItsPlainReading) {
  // Levels over every octave (and below 128), different words for every segment, and ramps that keep the
  // attenuation away from its limits, so that a wrong segment, shift or order of the steps shows.
  struct Words {
    int32_t shift, levelOffset, gain, gainShift, baseLevel, cap, enable;
  };
  // The cases differ in each word after the segments. In the third the cap lies above 256 and the
  // base level is 300, so the final limit decides; the fourth repeats the first with the stage
  // switched off.
  const Words cases[] = {
      {0, 3, 1, 4, 0, 256, 1}, {2, 0, 5, 3, 40, 200, 1}, {1, 10, 7, 2, 300, 400, 1}, {0, 3, 1, 4, 0, 256, 0}};
  const std::pair<size_t, size_t> sizes[] = {{53, 29}, {2, 5}, {9, 1}, {7, 150}};  // the last in several runs
  scene::Random random(91);
  for (const Words& c : cases)
    for (const auto& [width, height] : sizes) {
      SCOPED_TRACE(testing::Message() << width << " x " << height << ", base level " << c.baseLevel);
      MultiBandSection s = DefaultMultiBandSection();
      // With these words and the first case, a level of 300 and an excess of 100 give (22 x 17 +
      // 40 x 32) >> 2 = 413, then 41300 >> 7 = 322. Less the offset 3 that is 319, and 319 >> 4 =
      // 19: the coarse detail keeps 19/256 of itself.
      for (int k = 0; k < 8; ++k) {
        s.excessSlope[k] = 3 + 7 * k;
        s.excessBase[k] = 50 - 5 * k;
        s.excessShiftBy[k] = k % 4;
      }
      s.excessShift = c.shift, s.excessLevelOffset = c.levelOffset, s.excessGain = c.gain;
      s.excessGainShift = c.gainShift, s.excessBaseLevel = c.baseLevel, s.excessCap = c.cap, s.excessEnable = c.enable;
      std::vector<int32_t> a(width * height), b(width * height);
      for (size_t i = 0; i < a.size(); ++i) {
        // The upper limit is itself drawn, from 2 to 32768 in powers of two, so small levels come
        // up about as often as large ones. An even draw over the whole range would rarely land in
        // the lowest segments.
        a[i] = static_cast<int32_t>(random.Next() % (2u << (random.Next() % 15)));
        b[i] = static_cast<int32_t>(random.Next() % (2u << (random.Next() % 15)));
      }
      const IntPlane colour1 = PlaneOf(width, height, a), colour2 = PlaneOf(width, height, b);
      // The stock hands out planes that still hold another pass's samples.
      PlaneStock planes(width, height);
      for (int k = 0; k < 3; ++k) {
        IntPlane used = RandomPlane(width, height, 70 + uint32_t(k), -100000, 100000);
        planes.Give(used);
      }
      // The output plane also comes from the stock and so holds random samples. A sample that the
      // function leaves unwritten, for instance at an edge, differs from the expected value.
      IntPlane attenuation = planes.Take();
      uint32_t reports = 0;
      // Counts the calls through its context pointer. It captures nothing, so it converts to the
      // plain function pointer the interface takes.
      const XelProgressFn count = [](int32_t, void* context, uint32_t*) -> uint32_t {
        ++*static_cast<uint32_t*>(context);
        return 0;
      };
      CountingProgress progress(count, &reports, 100);
      // Margins of 3 and 17 put the two planes at different origins, so one offset or stride used
      // for both reads the wrong samples.
      const HostSamples<uint16_t> hostColour1 = HostPlaneOf(colour1), hostColour2 = HostPlaneOf(colour2, 17);
      ASSERT_EQ(BuildColourExcessAttenuation(s, hostColour1.view(), hostColour2.view(), attenuation.view(), progress),
                Status::kOk);
      // The number of reports is the same for a plane of one row and for one of 150 rows in
      // several runs: progress is told in steps of the work, not in runs or rows.
      EXPECT_EQ(reports, 10u);
      EXPECT_EQ(SamplesOf(attenuation), PlainExcessAttenuation(s, colour1, colour2));
    }
}

// A plane of the single-band test as a flat vector, filtered in place the plain way: the samples within the
// kernel's reach of the edge keep their values, and every sum reads the unfiltered plane.
struct Flat2D {
  size_t width, height;
  std::vector<int32_t> v;
  int32_t& at(size_t x, size_t y) { return v[y * width + x]; }
  // The taps must be odd in number, as their middle one belongs to the sample itself. `norm` gets
  // the raw sum, so the caller chooses between truncating, flooring and keeping it whole. Samples
  // without a full window do not go through `norm`.
  template <class Norm>
  void Filter(const std::vector<int32_t>& taps, bool alongRows, Norm norm) {
    // The copy is what keeps each sum on unfiltered samples while the results are written into the
    // plane itself.
    const Flat2D in = *this;
    const size_t r = taps.size() / 2, extent = alongRows ? width : height;
    for (size_t y = 0; y < height; ++y)
      for (size_t x = 0; x < width; ++x) {
        const size_t along = alongRows ? x : y;
        // Besides keeping the edge, this guards the indices below: they are unsigned, and x + k -
        // r would wrap round if x were smaller than r.
        if (along < r || along + r >= extent) continue;
        int32_t sum = 0;
        for (size_t k = 0; k < taps.size(); ++k)
          sum += taps[k] * (alongRows ? in.v[y * width + x + k - r] : in.v[(y + k - r) * width + x]);
        at(x, y) = norm(sum);
      }
  }
  // Unlike Filter this changes each sample, edges included. A shift that belongs to the whole
  // plane therefore has to be a Map and not a part of the filter's `norm`.
  template <class F>
  void Map(F f) {
    for (int32_t& s : v) s = f(s);
  }
};

// The single-band detail and its sum into the luminance, read plainly one whole-plane step at a time.
std::vector<int32_t> PlainSingleBand(const SingleBandSection& s, const std::vector<int32_t>& luma,
                                     const std::vector<int32_t>& detail, size_t width, size_t height) {
  const auto byOne = [](int32_t v) { return v; };
  const auto quarterSum = [](int32_t v) { return v >> 2; };
  const std::vector<int32_t> smooth{1, 2, 1}, h3{-1, 2, -1}, h5{-1, 0, 2, 0, -1};
  // x becomes the detail across the row, y the one down the column. Both start from the full
  // luminance and go their own ways; neither reads the other.
  Flat2D x{width, height, luma}, y{width, height, luma};
  // Dropping two bits brings 65535 to 16383, the range of the signed detail, before the sums are
  // made.
  x.Map([](int32_t v) { return v >> 2; });
  // For x the smoothing runs down the columns first and the difference along the rows second; for
  // y the difference comes first. The order has to be kept, because the smoothing floors its sums
  // and the edges that a pass leaves alone are read by the next one.
  if (s.verticalSmoothSkip == 0) x.Filter(smooth, false, quarterSum);
  x.Filter(s.horizontalWideKernel != 0 ? h5 : h3, true, byOne);
  // The high-pass sums are halved over the whole plane. The ends of a row, which the high-pass
  // leaves alone, hold a quarter of the luminance and not a difference, and are halved with the
  // rest.
  x.Map([](int32_t v) { return v >> 1; });
  y.Map([](int32_t v) { return v >> 2; });
  y.Filter(s.verticalWideKernel != 0 ? h5 : h3, false, byOne);
  y.Map([](int32_t v) { return v >> 1; });
  if (s.horizontalSmoothSkip == 0) y.Filter(smooth, true, quarterSum);

  LevelTable table;
  BuildLevelTable256(s.levelTable, table);
  GainCurves curves;
  BuildGainCurves(s.gainCurve, curves);
  const GainCurveBlock& g = s.gainCurve;
  const auto shifted = [](int32_t v, int32_t n) { return n >= 0 ? v << n : v >> -n; };
  // The smoothed luminance is needed for the blend alone; the details above are not taken from it.
  Flat2D t{width, height, luma};
  t.Filter(smooth, false, [](int32_t v) { return v / 4; });
  t.Filter(smooth, true, [](int32_t v) { return v / 4; });
  std::vector<int32_t> out(luma.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const int32_t a = luma[i];
    // The luminance's upper eight bits choose the coring level. The multiplier counts in 64ths,
    // and 0 means that there is none, not a level of zero.
    int32_t level = table[size_t(a >> 8)];
    if (s.levelTable.multiplier != 0) level = (level * s.levelTable.multiplier) >> 6;
    // Each direction is cored on its own with the same level, and the two results are summed
    // afterwards. Coring the sum would let two opposite details cancel before the threshold.
    const int32_t sum = std::clamp(
        PlainCore(x.v[i], level, s.horizontalCoring) + PlainCore(y.v[i], level, s.verticalCoring), -16384, 16383);
    // 65535 >> 6 = 1023, so at index shift 0 the luminance spans the main curve exactly.
    const size_t i1 = size_t(std::clamp(shifted(a >> 6, g.indexShift), 0, 1023));
    const size_t i2 = size_t(std::clamp(shifted(a >> 6, g.indexShift - 1), 0, 511));
    int32_t v =
        sum < 0 ? curves.mainNegative[i1] + curves.bandNegative[i2] : curves.mainPositive[i1] + curves.bandPositive[i2];
    v = std::min(v, 1023);
    // Bit 8 of the scale means a gain of one, whatever the low bits hold; otherwise the low eight
    // bits count in 256ths.
    if ((g.outputScale & 256) == 0) v = (v * (g.outputScale & 255)) >> 8;
    const int32_t own = std::clamp((v * sum) >> (g.outputShift + 3), -16384, 16383);

    int32_t b = std::clamp(detail[i] + own, -16384, 16383);
    int32_t c = a;
    // The weight counts in 32nds: a luminance of 1000 with a smoothed 1400 and weight 8 becomes
    // 1000 + (400 x 8 >> 5) = 1100. From 32 on the smoothed value takes the place of the
    // luminance.
    if (s.blendEnable == 1)
      c = s.blendWeight < 32 ? std::clamp(a + (((t.v[i] - a) * s.blendWeight) >> 5), 0, 65535)
                             : std::clamp(t.v[i], 0, 65535);
    // 256 leaves the detail unchanged. The division truncates towards zero, where a shift would
    // floor, and the limit is applied again because a weight above 256 enlarges the detail.
    if (s.detailWeight != 256) b = std::clamp(s.detailWeight * b / 256, -16384, 16383);
    // The detail was made at a quarter of the luminance's scale, so it goes back up by two bits
    // before it is added. The sum is limited to what 16 bits hold.
    out[i] = std::clamp(c + (b << 2), 0, 65535);
  }
  return out;
}

TEST(DetailSingleBand, TheEnhancedLuminanceMatchesItsPlainReading) {
  CoringBlock coring{};
  coring.levelGain = 3, coring.levelShift = 2;
  coring.positive = {40, 300, {24, 12, 5}, {3, 4, 5}, 0, {90, 300}};
  coring.negative = {30, 200, {20, 10, 6}, {3, 2, 4}, 0, {80, 240}};
  const auto shaped = [&](auto change) {
    SingleBandSection s = DefaultSingleBandSection();
    // A weight of 256 is the neutral start, so the first section shows the default curves without
    // weighting; the others set their own weight.
    s.detailWeight = 256;
    change(s);
    return s;
  };
  const SingleBandSection sections[] = {
      shaped([](SingleBandSection&) {}),
      shaped([&](SingleBandSection& s) {
        s.horizontalCoring = coring, s.verticalCoring = coring;
        // Weight 8 blends a quarter of the way to the smoothed luminance, and 100 takes the detail
        // down to 100/256.
        s.blendEnable = 1, s.blendWeight = 8, s.detailWeight = 100;
        s.gainCurve.indexShift = -2, s.gainCurve.bandPositive = {300, 2, 20, 3, 200, 2};
        s.gainCurve.bandNegative = {250, 1, 10, 0, 150, 3};
      }),
      shaped([&](SingleBandSection& s) {
        // The wide kernels are chosen by any value but 0, which the 1 and the 5 show. Both
        // smoothings are left out at the same time.
        s.verticalSmoothSkip = 1, s.horizontalSmoothSkip = 1, s.horizontalWideKernel = 1, s.verticalWideKernel = 5;
        s.verticalCoring = coring, s.blendEnable = 1, s.blendWeight = 40, s.detailWeight = 300;
        // Bit 8 is set together with low bits, which must then have no effect. The level
        // multiplier of 0 must leave the table's level as it is.
        s.gainCurve.outputScale = 256 | 40, s.gainCurve.indexShift = 1, s.levelTable.multiplier = 0;
      }),
  };
  // At 4 x 9 no row has room for the five taps of the wide kernel, while the three of the narrow
  // one still fit. At 1 x 1 no filter changes anything, and the detail comes from the sample
  // itself.
  const std::pair<size_t, size_t> sizes[] = {{41, 23}, {4, 9}, {1, 1}};
  for (size_t k = 0; k < std::size(sections); ++k)
    for (const auto& [width, height] : sizes) {
      SCOPED_TRACE(testing::Message() << "settings " << k << ", " << width << " x " << height);
      scene::Random random(300 + k);
      std::vector<uint16_t> luma(width * height);
      std::vector<int16_t> detail(width * height);
      for (auto& v : luma) v = uint16_t(random.Next() % 65536);
      for (auto& v : detail) v = int16_t(int32_t(random.Next() % 6001) - 3000);
      // The ends of both ranges, where a sample widened with the wrong sign shows.
      luma.front() = 65535, detail.front() = -32768;
      // Set after the front, so on the 1 x 1 plane, where both are the same sample, the luminance
      // is 0 and the detail 32767.
      luma.back() = 0, detail.back() = 32767;
      const std::vector<int32_t> lumaSamples(luma.begin(), luma.end());
      // The same samples as regions of wider host planes, each with its own origin and stride.
      const HostSamples<uint16_t> hostLuma(width, height, 4, [&](size_t x, size_t y) { return luma[y * width + x]; });
      const HostSamples<int16_t> hostDetail(width, height, 16,
                                            [&](size_t x, size_t y) { return detail[y * width + x]; });
      // With the second image's detail and without it (zero), packed and in wider planes, on both instruction
      // sets.
      for (bool withDetail : {true, false})
        for (bool wide : {false, true})
          for (bool avx2Off : {false, true}) {
            SCOPED_TRACE(testing::Message() << (withDetail ? "with detail" : "without detail")
                                            << (wide ? ", wider planes" : "") << (avx2Off ? ", no AVX2" : ""));
            DisableAvx2ForTesting(avx2Off);
            SingleBandRequest request{
                wide ? hostLuma.view() : PlaneView<const uint16_t>(luma.data(), width, height, ptrdiff_t(width)),
                {},
                {},
                true};
            if (withDetail)
              request.detail =
                  wide ? hostDetail.view() : PlaneView<const int16_t>(detail.data(), width, height, ptrdiff_t(width));
            LumaPlane result;
            CountingProgress progress(nullptr, nullptr, 30);
            ASSERT_EQ(EnhanceLuma(sections[k], request, result, progress), Status::kOk);
            // A request without the second image's detail has to behave as if that detail were
            // zero throughout.
            const std::vector<int32_t> secondDetail =
                withDetail ? std::vector<int32_t>(detail.begin(), detail.end()) : std::vector<int32_t>(luma.size());
            EXPECT_EQ(SamplesOf(result), PlainSingleBand(sections[k], lumaSamples, secondDetail, width, height));
          }
      DisableAvx2ForTesting(false);
    }
}

// The band stage read plainly: each ladder's levels one whole-plane smoothing at a time, its layers cored
// and summed; the gains and the attenuation, which have their own plain readings, through the library.
std::vector<int32_t> PlainBandStage(const MultiBandSection& s, const IntPlane& main, const IntPlane& colour1,
                                    const HostSamples<uint16_t>& hostColour1, const HostSamples<uint16_t>& hostColour2,
                                    BrightnessView brightness, const IntPlane& fineCoring,
                                    const IntPlane& coarseCoring) {
  const size_t width = main.width(), height = main.height();
  const auto by = [](int32_t n) { return [n](int32_t v) { return v / n; }; };
  // The weights add up to 4, 16 and 8, the divisors they are used with, so a plane of one value
  // comes through unchanged and its layers are zero.
  const std::vector<int32_t> k3{1, 2, 1}, k5{1, 4, 6, 4, 1}, k7{1, 1, 1, 2, 1, 1, 1};
  // The layers upper - middle and middle - lowest of a ladder over `start`, and its upper level.
  const auto ladder = [&](const int32_t* skip, const Flat2D& start) {
    // The middle level starts from the ladder's own start and not from the upper level. Its first
    // smoothing along each axis cannot be skipped; the flags 2 and 3 decide on a second one.
    Flat2D upper = start, middle = start;
    if (skip[0] == 0) upper.Filter(k5, false, by(16));
    if (skip[1] == 0) upper.Filter(k5, true, by(16));
    middle.Filter(k5, false, by(16));
    if (skip[2] == 0) middle.Filter(k5, false, by(16));
    middle.Filter(k5, true, by(16));
    if (skip[3] == 0) middle.Filter(k5, true, by(16));
    // The lowest level goes on from the finished middle one. With its four steps skipped it equals
    // the middle level, and the layer between them is zero.
    Flat2D lowest = middle;
    if (skip[4] == 0) lowest.Filter(k7, false, by(8));
    if (skip[5] == 0) lowest.Filter(k5, false, by(16));
    if (skip[6] == 0) lowest.Filter(k7, true, by(8));
    if (skip[7] == 0) lowest.Filter(k5, true, by(16));
    return std::array<Flat2D, 3>{upper, middle, lowest};
  };
  const auto core = [](int32_t v, int32_t c, const CoringBlock& block) { return PlainCore(v, c, block); };

  // The fine ladder climbs from the main plane after a light smoothing, the coarse one from colour
  // 1 as it is.
  Flat2D fineStart{width, height, SamplesOf(main)};
  fineStart.Filter(k3, false, by(4));
  fineStart.Filter(k3, true, by(4));
  // The sixteen skip flags are two sets of eight, the fine ladder's first and the coarse one's
  // behind it.
  const auto [fineUpper, fineMiddle, fineLowest] = ladder(s.blurStepSkip, fineStart);
  const auto [coarseUpper, coarseMiddle, coarseLowest] =
      ladder(s.blurStepSkip + 8, Flat2D{width, height, SamplesOf(colour1)});
  const std::vector<int32_t> mainSamples = SamplesOf(main), fineLevel = SamplesOf(fineCoring),
                             coarseLevel = SamplesOf(coarseCoring);
  std::vector<int32_t> fineSum(width * height), coarseSum(width * height);
  for (size_t i = 0; i < fineSum.size(); ++i) {
    // The first fine layer is taken from the main plane before its smoothing, so it holds what
    // that smoothing removed as well. The coarse ladder has no such layer: its upper level less
    // its middle one is already its first.
    const int32_t c1 = core(mainSamples[i] - fineUpper.v[i], fineLevel[i], s.fineCoring[0]);
    const int32_t c2 = core(fineUpper.v[i] - fineMiddle.v[i], fineLevel[i], s.fineCoring[1]);
    const int32_t c3 = core(fineMiddle.v[i] - fineLowest.v[i], fineLevel[i], s.fineCoring[2]);
    fineSum[i] = std::clamp(c1 + c2 + c3, -16384, 16383);
    const int32_t d1 = core(coarseUpper.v[i] - coarseMiddle.v[i], coarseLevel[i], s.coarseCoring[0]);
    const int32_t d2 = core(coarseMiddle.v[i] - coarseLowest.v[i], coarseLevel[i], s.coarseCoring[1]);
    coarseSum[i] = std::clamp(d1 + d2, -16384, 16383);
  }
  // The optional inputs of the gain are left empty here, as they are in the request that the test
  // makes, so the brightness alone picks the curve entries.
  const auto gained = [&](const GainCurveBlock& block, const std::vector<int32_t>& sum) {
    const IntPlane detail = PlaneOf(width, height, sum);
    IntPlane out = MakeIntPlane(width, height);
    ApplyDetailGainCurves(block, detail.view(), {brightness, {}, {}, nullptr, 0.0, false}, out.view());
    return SamplesOf(out);
  };
  const std::vector<int32_t> fine = gained(s.fineGainCurve, fineSum), coarse = gained(s.coarseGainCurve, coarseSum);
  IntPlane attenuation = MakeIntPlane(width, height);
  CountingProgress progress(nullptr, nullptr, 100);
  EXPECT_EQ(BuildColourExcessAttenuation(s, hostColour1.view(), hostColour2.view(), attenuation.view(), progress),
            Status::kOk);
  const std::vector<int32_t> r = SamplesOf(attenuation);
  // The attenuation counts in 256ths and touches only the coarse part: 128 halves it, 256 leaves
  // it whole. The fine detail is added as it is, and the limit comes after the sum.
  std::vector<int32_t> out(width * height);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = std::clamp(fine[i] + (r[i] < 256 ? (coarse[i] * r[i]) >> 8 : coarse[i]), -16384, 16383);
  return out;
}

TEST(DetailBands, TheBandStageMatchesItsPlainReading) {
  // Every ladder step on and off in turn (so that each level has none, one or two smoothings along each axis),
  // steep coring segments with offsets, and sizes below, at and above the ladders' reach.
  const std::vector<std::array<int32_t, 16>> skips = {
      {1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 0, 1},
      {1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1},
  };
  // On several threads each run's rows start the ladders' rings afresh within reach of another run's rows;
  // the tallest plane has more runs than threads, so a thread takes run after run with the same rings.
  const std::pair<size_t, size_t> sizes[] = {{53, 29}, {7, 7}, {9, 40}, {31, 11}, {11, 203}};
  for (const auto& skip : skips)
    for (const auto& [width, height] : sizes) {
      MultiBandSection s = DefaultMultiBandSection();
      std::copy(skip.begin(), skip.end(), s.blurStepSkip);
      for (CoringBlock* block :
           {&s.fineCoring[0], &s.fineCoring[1], &s.fineCoring[2], &s.coarseCoring[0], &s.coarseCoring[1]}) {
        // The threshold is 3/8 of the coring level, at most 95 for a level of 255, so a good part
        // of the random layers passes it and reaches the later segments.
        block->levelGain = 3, block->levelShift = 3;
        block->positive = {40, 400, {24, 12, 5}, {3, 4, 5}, 0, {90, 300}};
        block->negative = {30, 300, {20, 10, 6}, {3, 4, 4}, 0, {80, 240}};
      }
      // Each plane has a seed of its own, counted on from this one, so that two inputs confused
      // with each other give a different result.
      const uint32_t seed = uint32_t(width * 31 + height);
      const IntPlane main = RandomPlane(width, height, seed, 0, 65535);
      const IntPlane colour1 = RandomPlane(width, height, seed + 1, 0, 65535);
      const IntPlane colour2 = RandomPlane(width, height, seed + 2, 0, 65535);
      const HostSamples<uint16_t> brightness = HostPlaneOf(RandomPlane(width, height, seed + 3, 0, 4095));
      const IntPlane fineCoring = RandomPlane(width, height, seed + 4, 0, 255);
      const IntPlane coarseCoring = RandomPlane(width, height, seed + 5, 0, 255);
      const HostSamples<uint16_t> hostMain = HostPlaneOf(main), hostColour1 = HostPlaneOf(colour1, 5),
                                  hostColour2 = HostPlaneOf(colour2, 17);
      // Worked out once for each size and set of skips, before the loops over threads and
      // instruction sets: the result must depend on neither.
      const std::vector<int32_t> plain =
          PlainBandStage(s, main, colour1, hostColour1, hostColour2, brightness.view(), fineCoring, coarseCoring);
      for (uint32_t threads : {1u, 3u, 8u})
        for (bool avx2Off : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << width << " x " << height << ", skips from " << skip[0] << skip[1] << skip[2] << skip[4]
                       << skip[8] << ", " << threads << " threads" << (avx2Off ? ", no AVX2" : ""));
          // The thread count is set before the pool is fetched, so that the pool this run holds is
          // made with it.
          XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &threads);
          const auto pool = CRVTThread::GetInstance();  // held for the run, as a circuit holds it
          DisableAvx2ForTesting(avx2Off);
          // Each ladder writes its sum over its coring plane as it goes, so the stage takes copies.
          IntPlane fineSum = RandomPlane(width, height, seed + 4, 0, 255);
          IntPlane coarseSum = RandomPlane(width, height, seed + 5, 0, 255);
          CountingProgress progress(nullptr, nullptr, 100);
          BandStageParts output;
          ASSERT_EQ(RunDetailBandStage(s,
                                       {hostMain.view(),
                                        hostColour1.view(),
                                        hostColour2.view(),
                                        brightness.view(),
                                        &fineSum,
                                        &coarseSum,
                                        {},
                                        {},
                                        {},
                                        nullptr,
                                        0.0,
                                        false},
                                       output, progress),
                    Status::kOk);
          std::vector<int32_t> detail;
          for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width; ++x) detail.push_back(output.detail.row(y)[x]);
          EXPECT_EQ(detail, plain);
        }
    }
  DisableAvx2ForTesting(false);
  // 0 gives the choice of the thread count back to the library. The property outlives this test,
  // so the tests after it would otherwise run on 8 threads.
  const uint32_t automatic = 0;
  XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &automatic);
}

TEST(DetailBands, TheBrightnessPlaneMatchesItsPlainReadingToTheTopOfItsRange) {
  // Colours of 65535 everywhere give the largest brightness, which the plane's 16 bits must hold as it is.
  const std::pair<size_t, size_t> sizes[] = {{1, 1}, {2, 5}, {37, 23}, {9, 140}};
  for (const auto& [width, height] : sizes)
    for (bool top : {false, true}) {
      SCOPED_TRACE(testing::Message() << width << " x " << height << (top ? ", all 65535" : ""));
      const uint32_t seed = uint32_t(width * 7 + height);
      std::array<IntPlane, 3> colours;
      // With `top` both ends of the range are 65535, so the random plane is one of a single value.
      for (uint32_t c = 0; c < 3; ++c) colours[c] = RandomPlane(width, height, seed + c, top ? 65535 : 0, 65535);
      Flat2D plain{width, height, {}};
      // The weights are 19, 38 and 7 of 64, so three equal colours give back their own value. For
      // 65535 the sum is 64 x 65535, well within 32 bits.
      for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
          plain.v.push_back(((colours[0].row(y)[x] + 2 * colours[1].row(y)[x]) * 19 + 7 * colours[2].row(y)[x]) >> 6);
      const auto quarter = [](int32_t v) { return v / 4; };
      // The smoothing works on the 16-bit brightness, and the four low bits are dropped
      // afterwards. Dropping them first would lose the fractions that the smoothing carries from
      // the neighbours.
      plain.Filter({1, 2, 1}, false, quarter);
      plain.Filter({1, 2, 1}, true, quarter);
      plain.Map([](int32_t v) { return v >> 4; });
      const HostSamples<uint16_t> c1 = HostPlaneOf(colours[0]), c2 = HostPlaneOf(colours[1], 1),
                                  c3 = HostPlaneOf(colours[2], 6);
      BrightnessPlane brightness = BrightnessPlane::Create(width, height);
      CountingProgress progress(nullptr, nullptr, 100);
      ASSERT_EQ(BuildBrightnessPlane(c1.view(), c2.view(), c3.view(), brightness.view(), progress), Status::kOk);
      std::vector<int32_t> made;
      for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) made.push_back(brightness.row(y)[x]);
      EXPECT_EQ(made, plain.v);
      if (top) {
        // 65535 >> 4 = 4095, the highest value that a plane of this kind takes.
        EXPECT_EQ(made.front(), 4095);
      }
    }
}

// The gradient analysis read plainly: the masked reference filtered both ways and shifted, the direction
// test on the main plane, the folded magnitudes, the level, both normalisations and the 3 x 3 maxima.
GradientPlanes PlainGradients(const MultiBandSection& s, const IntPlane& main, const IntPlane& reference) {
  const size_t width = reference.width(), height = reference.height();
  const auto byOne = [](int32_t v) { return v; };
  // Mode 0 takes the kernels with five taps; any other value, such as the 1 and the 2 in the
  // sections below, takes those with three.
  const bool five = s.gradientKernelMode == 0;
  // The reference is kept where x + y is odd and set to 0 elsewhere, like one colour of a
  // chessboard. The mask comes before the filters; the level further down is taken from the
  // reference without it.
  Flat2D masked{width, height, SamplesOf(reference)};
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x)
      if ((x + y) % 2 == 0) masked.at(x, y) = 0;
  // Each gradient is a smoothing along one axis and a difference along the other. The sums stay
  // whole through both passes and lose their eight bits only at the end, so no fraction is lost
  // between the passes.
  Flat2D vertical = masked, horizontal = masked;
  vertical.Filter(five ? std::vector<int32_t>{1, 4, 6, 4, 1} : std::vector<int32_t>{4, 8, 4}, true, byOne);
  // The three-tap difference has the opposite sign of the five-tap one. The sign is not lost in
  // the magnitude: folding takes 5 to 5 but -5 to 4.
  horizontal.Filter(five ? std::vector<int32_t>{-1, -1, 0, 1, 1} : std::vector<int32_t>{1, 0, -1}, true, byOne);
  vertical.Filter(five ? std::vector<int32_t>{-1, -1, 0, 1, 1} : std::vector<int32_t>{-2, 0, 2}, false, byOne);
  horizontal.Filter(five ? std::vector<int32_t>{1, 4, 6, 4, 1} : std::vector<int32_t>{4, 8, 4}, false, byOne);
  vertical.Map([](int32_t v) { return v >> 8; });
  horizontal.Map([](int32_t v) { return v >> 8; });

  const auto fold = [](int32_t v) { return ((v & 1024) ? ~v : v) & 1023; };
  const auto octave = [](int32_t v, int32_t t, int32_t base) {
    const int r = t <= 128 ? 0 : t <= 256 ? 1 : t <= 512 ? 2 : t <= 1023 ? 3 : 4;
    return ((64 + std::clamp(128 - (t >> r), 0, 63)) * v) >> (base + r);
  };
  const int32_t code = s.levelShiftCode;
  Flat2D level{width, height, SamplesOf(reference)}, sum = level, directional = level;
  // Codes 0 to 4 shift the reference down by 4 to 0 bits. Any other code, such as the 7 below,
  // doubles it.
  level.Map([code](int32_t v) { return code >= 0 && code <= 4 ? v >> (4 - code) : v << 1; });
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) {
      bool alongColumns = false;
      // The direction test reaches two samples each way, so the two outermost rows and columns
      // skip it and count as not along the columns.
      if (y >= 2 && y + 2 < height && x >= 2 && x + 2 < width) {
        const auto p = [&](size_t px, size_t py) { return main.row(py)[px]; };
        const int32_t c = p(x, y);
        const int32_t a2 = 2 * c - p(x - 2, y) - p(x + 2, y), a1 = p(x - 1, y) - p(x + 1, y);
        const int32_t b2 = 2 * c - p(x, y - 2) - p(x, y + 2), b1 = p(x, y - 1) - p(x, y + 1);
        // Each axis is judged by its second difference plus its first one. The main plane changes
        // less along the columns when the b terms are the smaller; a tie goes to the rows, as the
        // comparison is strict.
        alongColumns = std::abs(b2) + std::abs(b1) < std::abs(a2) + std::abs(a1);
      }
      // Both octave gains are taken at half the level. `a` is the change down the columns and `b`
      // the one along the rows.
      const int32_t a = fold(vertical.at(x, y)), b = fold(horizontal.at(x, y)), t = level.at(x, y) >> 1;
      // Where the main plane runs along the columns, the change measured down the columns is
      // taken, so that an edge crossed at a right angle does not count as structure along it.
      const int32_t raw = alongColumns ? a : b, in = s.dirGainInputCode;
      // The input codes 1, 2 and 3 multiply by 1, 2 and 4; any other code halves.
      const int32_t d = std::clamp(in == 1 ? raw : in == 2 ? 2 * raw : in == 3 ? 4 * raw : raw >> 1, 0, 511);
      directional.at(x, y) = std::clamp(octave(d, t, 5) >> (3 - s.dirGainOutputCode), 0, 511);
      const int32_t total = s.sumGainInputCode == 1 ? a + b : (a + b) >> 1;
      // The sum uses base 3 where the directional gradient uses 5, so at the same level and input
      // it comes out about four times as large before its output shift.
      sum.at(x, y) = std::clamp(octave(total, t, 3) >> (3 - s.sumGainOutputCode), 0, 511);
    }
  const auto max3x3 = [&](Flat2D& p) {
    IntPlane out = MakeIntPlane(width, height);
    for (size_t y = 0; y < height; ++y)
      for (size_t x = 0; x < width; ++x) {
        int32_t m = INT32_MIN;
        // At the edges the nearest sample is repeated by limiting the coordinates, so a plane of 1
        // x 1 gives its own value. The coordinates are signed here because x - 1 would wrap round
        // at x = 0.
        for (int64_t dy = -1; dy <= 1; ++dy)
          for (int64_t dx = -1; dx <= 1; ++dx)
            m = std::max(m, p.at(size_t(std::clamp<int64_t>(int64_t(x) + dx, 0, int64_t(width) - 1)),
                                 size_t(std::clamp<int64_t>(int64_t(y) + dy, 0, int64_t(height) - 1))));
        out.row(y)[x] = m;
      }
    return out;
  };
  GradientPlanes planes;
  planes.directional = max3x3(directional);
  planes.sum = max3x3(sum);
  planes.level = PlaneOf(width, height, level.v);
  return planes;
}

TEST(DetailAnalysis, TheGradientPlanesMatchTheirPlainReading) {
  const auto shaped = [](auto change) {
    MultiBandSection s = DefaultMultiBandSection();
    change(s);
    return s;
  };
  const MultiBandSection sections[] = {
      shaped([](MultiBandSection&) {}),
      shaped([](MultiBandSection& s) {
        s.gradientKernelMode = 1, s.levelShiftCode = 2;
        s.dirGainInputCode = 2, s.dirGainOutputCode = 3, s.sumGainInputCode = 1, s.sumGainOutputCode = 2;
      }),
      shaped([](MultiBandSection& s) {
        s.levelShiftCode = 7, s.dirGainInputCode = 3, s.dirGainOutputCode = 1, s.sumGainInputCode = 0;
        s.sumGainOutputCode = 3;
      }),
      shaped([](MultiBandSection& s) { s.gradientKernelMode = 2, s.levelShiftCode = 4, s.dirGainInputCode = 9; }),
  };
  // The two taller planes go out in several runs, the last of them a few rows long: on one thread a run finds
  // the rows above it left in its rings by the run before; on several it finds another run's rows or none.
  const std::pair<size_t, size_t> sizes[] = {{29, 19}, {5, 5}, {2, 7}, {1, 1}, {9, 150}};
  for (size_t k = 0; k < std::size(sections); ++k)
    for (const auto& [width, height] : sizes) {
      // An edge in the main plane's rows and in its columns, so that the direction test goes both ways.
      IntPlane main = RandomPlane(width, height, 40 + uint32_t(k), 0, 3000);
      for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) main.row(y)[x] += (y < height / 2 ? 9000 : 0) + (x % 7 < 3 ? 5000 : 0);
      // The reference stays within 14 bits, unlike the main plane, which reaches 17000 with its
      // steps added.
      const IntPlane reference = RandomPlane(width, height, 50 + uint32_t(k), 0, 16383);
      const HostSamples<uint16_t> hostMain = HostPlaneOf(main, 2), hostReference = HostPlaneOf(reference, 20);
      const GradientPlanes expected = PlainGradients(sections[k], main, reference);
      for (uint32_t threads : {1u, 3u, 8u})
        for (bool avx2Off : {false, true}) {
          SCOPED_TRACE(testing::Message() << "settings " << k << ", " << width << " x " << height << ", " << threads
                                          << " threads" << (avx2Off ? ", no AVX2" : ""));
          XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &threads);
          const auto pool = CRVTThread::GetInstance();
          DisableAvx2ForTesting(avx2Off);
          PlaneStock planes(width, height);
          // Six used planes go into the stock, so the analysis works in planes full of foreign
          // samples; whatever it reads without having written it first shows in the result.
          for (int n = 0; n < 6; ++n) {
            IntPlane used = RandomPlane(width, height, 60 + uint32_t(n), -100000, 100000);
            planes.Give(used);
          }
          GradientPlanes out;
          CountingProgress progress(nullptr, nullptr, 100);
          ASSERT_EQ(AnalyseGradients(sections[k], hostMain.view(), hostReference.view(), out, planes, progress),
                    Status::kOk);
          EXPECT_EQ(SamplesOf(out.level), SamplesOf(expected.level));
          EXPECT_EQ(SamplesOf(out.directional), SamplesOf(expected.directional));
          EXPECT_EQ(SamplesOf(out.sum), SamplesOf(expected.sum));
        }
    }
  DisableAvx2ForTesting(false);
  const uint32_t automatic = 0;
  XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &automatic);
}

// The region boost read plainly: saturation ramp and band, the sheared coordinates, both sector classes in
// the order 4, 3, 2, 1, the spread along the row, the flatness ramps and the gain codes.
std::vector<int32_t> PlainRegionBoost(const MultiBandSection& s, const IntPlane& colour1, const IntPlane& reference,
                                      const IntPlane& colour3, const IntPlane& chroma, const IntPlane& gradient) {
  const size_t width = reference.width(), height = reference.height();
  // The rising ramp written out as in the test of SlopeRamp, and the falling one below as in that
  // of FallingRamp, so this reading does not rest on the library's own functions.
  const auto rising = [](int32_t v, int32_t h, int32_t code) {
    int32_t d = std::clamp(v - h, 0, 127) * (2 << std::min((code >> 1) & 7, 6));
    if (code & 1) d += d >> 1;
    return d >> 2;
  };
  const auto falling = [](int32_t v, int32_t h, int32_t code) {
    const int32_t d = std::clamp(v - h, 0, 511), e = (code >> 1) & 7;
    const int32_t f = e <= 5 ? d << (5 - e) : d >> (e - 5);
    return std::clamp(127 - ((code & 1) ? f >> 1 : (f + (f >> 1)) >> 1), 0, 127);
  };
  // The code's bits add parts of the value: bit 0 a quarter, bit 1 a half, bit 2 the whole. Code 7
  // turns 127 into 63 + 31 + 127 = 221, the largest boost there can be.
  const auto gain = [](int32_t w, int32_t code) {
    return ((code & 2) ? w >> 1 : 0) + ((code & 1) ? w >> 2 : 0) + ((code & 4) ? w : 0);
  };
  // The two border lines of a sector, both through the origin: m / 2^s and n / 2^t are their
  // slopes, kept as whole numbers so that the products can be shifted.
  struct Line {
    int32_t m, s, n, t;
  };
  const Line class1[] = {{186, 6, 176, 9}, {223, 6, 147, 9}, {139, 5, 236, 10}, {181, 5, 181, 10}};
  const Line class2[] = {{229, 2, 213, 7}, {229, 4, 222, 7}, {259, 5, 170, 7}, {181, 5, 153, 7}};
  std::vector<int32_t> term1(width * height), term2(width * height), out(width * height);
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) {
      const int32_t cm = chroma.row(y)[x], c = reference.row(y)[x];
      const int32_t ramp = std::min(rising(cm, s.saturationRampThreshold, s.saturationRampSlope), 63);
      // The band is one ramp less a second one that starts higher: it rises at the low threshold,
      // stays level, and falls back to 0 from the high threshold on.
      const int32_t band = std::max(0, std::min(rising(cm, s.saturationBandLow, s.saturationBandSlope), 63) -
                                           std::min(rising(cm, s.saturationBandHigh, s.saturationBandSlope), 63));
      // The two colour differences against the reference, with four bits dropped. They are the
      // coordinates that the sectors are laid out in.
      const int32_t dx = (colour1.row(y)[x] - c) >> 4, dy = (colour3.row(y)[x] - c) >> 4;
      const int32_t ky = dy < 0 ? s.chromaShear[0] : s.chromaShear[1],
                    kx = dx < 0 ? s.chromaShear[2] : s.chromaShear[3];
      // With the shears of the test, dx = 100 and dy = -50 give (40 x -50) >> 7 = -16 and u = (100
      // + 1 - 16) >> 1 = 42. The shear factor follows the sign of the other coordinate, and the
      // added 1 rounds the half up.
      const int32_t u = std::clamp((dx + 1 + ((ky * dy) >> 7)) >> 1, -512, 511);
      const int32_t v = std::clamp((dy + 1 + ((kx * dx) >> 7)) >> 1, -512, 511);
      int32_t sector1 = 0, sector2 = 0;
      // The first sector that fits wins, and the first line of the table stands for 4. For v = 100
      // its borders are -291 and -35, so a u of -100 gives sector 4.
      for (int k = 0; k < 4 && sector1 == 0; ++k) {
        const Line& l = class1[k];
        if (std::clamp(~((l.m * v) >> l.s), -512, 511) < u && u < ~((l.n * v) >> l.t)) sector1 = 4 - k;
      }
      for (int k = 0; k < 4 && sector2 == 0; ++k) {
        const Line& l = class2[k];
        // The second class lies on the other side: for v = -100 the first line's borders are -512,
        // after the limit, and 166, so a u of 200 gives sector 4.
        if (u > std::clamp((l.m * v) >> l.s, -512, 511) && u > std::clamp(~((l.n * v) >> l.t), -512, 511))
          sector2 = 4 - k;
      }
      // The sector number counts in quarters: sector 4 keeps the whole saturation ramp and sector
      // 0 none of it.
      term1[y * width + x] = std::clamp((sector1 * ramp) >> 2, 0, 63);
      term2[y * width + x] = std::clamp((sector2 * band) >> 2, 0, 63);
    }
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) {
      const size_t i = y * width + x;
      int32_t spread1 = 0, spread2 = 0;
      // The spread runs along the row only, yet the first and last row are left at 0 like the
      // first and last column. On a plane with fewer than three rows or columns the first two
      // terms are therefore 0.
      if (y >= 1 && y + 1 < height && x >= 1 && x + 1 < width) {
        spread1 = std::max({term1[i - 1], term1[i], term1[i + 1], 0});
        spread2 = std::max({term2[i - 1], term2[i], term2[i + 1], 0});
      }
      const int32_t g = gradient.row(y)[x];
      // The falling ramp is near its full 127 where the gradient is small, so a flat area keeps
      // the term about four times as large, up to 127, and a busy one loses it.
      const int32_t flat1 = std::clamp((falling(g, s.flatnessThreshold[0], s.flatnessSlope[0]) * spread1) >> 5, 0, 127);
      const int32_t flat2 = std::clamp((falling(g, s.flatnessThreshold[1], s.flatnessSlope[1]) * spread2) >> 5, 0, 127);
      // The third term depends on flatness alone. It has no sector in it, so it can raise the
      // boost where the colour falls in neither class.
      const int32_t flat3 = falling(g, s.flatnessThreshold[2], s.flatnessSlope[2]);
      // The largest of the three terms counts and not their sum, so terms that overlap do not add
      // up.
      out[i] = std::max(
          {gain(flat1, s.regionTermGain[0]), gain(flat2, s.regionTermGain[1]), gain(flat3, s.regionTermGain[2])});
    }
  return out;
}

TEST(DetailAnalysis, TheRegionBoostMatchesItsPlainReading) {
  MultiBandSection s = DefaultMultiBandSection();
  s.saturationRampThreshold = 3, s.saturationRampSlope = 4;
  s.saturationBandLow = 2, s.saturationBandHigh = 30, s.saturationBandSlope = 3;
  s.chromaShear[0] = 40, s.chromaShear[1] = -30, s.chromaShear[2] = 20, s.chromaShear[3] = 60;
  s.flatnessThreshold[0] = 20, s.flatnessThreshold[1] = 40, s.flatnessThreshold[2] = 300;
  // The three slope codes differ in exponent and low bit, so a slope used with the wrong term
  // changes the result.
  s.flatnessSlope[0] = 6, s.flatnessSlope[1] = 9, s.flatnessSlope[2] = 4;
  s.regionTermGain[0] = 7, s.regionTermGain[1] = 5, s.regionTermGain[2] = 3;
  const std::pair<size_t, size_t> sizes[] = {{45, 21}, {3, 3}, {2, 1}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    // Colour differences reaching every sector and beyond the coordinates' limits.
    const IntPlane colour1 = RandomPlane(width, height, 81, 0, 16383),
                   reference = RandomPlane(width, height, 82, 4000, 12000);
    const IntPlane colour3 = RandomPlane(width, height, 83, 0, 16383);
    const IntPlane chroma = RandomPlane(width, height, 84, 0, 60), gradient = RandomPlane(width, height, 85, 0, 120);
    // The output starts with random samples, so one that is left unwritten shows.
    IntPlane boost = RandomPlane(width, height, 86, -1000, 1000);
    CountingProgress progress(nullptr, nullptr, 100);
    const HostSamples<uint16_t> hostColour1 = HostPlaneOf(colour1, 1), hostReference = HostPlaneOf(reference, 20),
                                hostColour3 = HostPlaneOf(colour3, 40);
    // The main plane and the brightness are left empty, as the region boost has to do without
    // them.
    ASSERT_EQ(BuildRegionBoost(s, {{}, hostColour1.view(), hostReference.view(), hostColour3.view(), {}}, chroma.view(),
                               gradient.view(), boost.view(), progress),
              Status::kOk);
    EXPECT_EQ(SamplesOf(boost), PlainRegionBoost(s, colour1, reference, colour3, chroma, gradient));
  }
}

// One sample of each analysis plane, on planes of a single value; `host` views it as the host's samples.
struct Flat {
  IntPlane plane;
  HostSamples<uint16_t> hostPlane;
  explicit Flat(int32_t v) : plane(MakeIntPlane(3, 3)) {
    FillIntPlane(plane.view(), v);
    // A host plane is made only for a value that 16 bits can hold; for any other value host() is
    // an empty view.
    if (v >= 0 && v <= 65535) hostPlane = HostPlaneOf(plane);
  }
  ConstIntView view() const { return plane.view(); }
  HostView host() const { return hostPlane.view(); }
};

TEST(DetailAnalysis, ColourWeightOfAGreyAndOfAColouredSample) {
  MultiBandSection s = DefaultMultiBandSection();
  IntPlane weight = MakeIntPlane(3, 3), magnitude = MakeIntPlane(3, 3);
  // Three equal colours have no colour difference at all: the weight comes out at its full 32 and
  // the magnitude at 0.
  const Flat grey(3000), level(100);
  s.chromaAThreshold = s.chromaBThreshold = 0;
  BuildColourWeight(s, {{}, grey.host(), grey.host(), grey.host(), {}}, level.view(), weight.view(), magnitude.view());
  EXPECT_EQ(weight.row(1)[1], 32);
  EXPECT_EQ(magnitude.row(1)[1], 0);

  s.chromaInputCode = 3;
  s.chromaWeightShiftCode = s.chromaMagnitudeShiftCode = 0;
  s.chromaAThreshold = 40;
  s.chromaASlope = 2;
  s.chromaSumThreshold = 200;
  // Colour 1 is raised by 400 over the other two. The difference drives the weight down to 1 and
  // the magnitude up to 255.
  const Flat reddish(3400);
  BuildColourWeight(s, {{}, reddish.host(), grey.host(), grey.host(), {}}, level.view(), weight.view(),
                    magnitude.view());
  EXPECT_EQ(weight.row(1)[1], 1);
  EXPECT_EQ(magnitude.row(1)[1], 255);
}

TEST(DetailAnalysis, CoringLevelsBlendTheTwoLoweringRules) {
  MultiBandSection s{};
  s.fineLevelTable.base[0] = s.fineLevelTable.base[1] = 100;  // a fine table of 100 below index 16
  s.coarseLevelTable.base[0] = 60;
  s.darkTextureRuleOn = 1;
  s.darkLevelLimit = 50;
  s.darkTextureFactor = 4;
  s.darkAttenuation = 4;
  // The level 10 is below the limit of 50, and the texture 60 is above 4 x 100 >> 3 = 50, so the
  // dark texture rule applies with a factor of 4/8. The edge rule is off and its factor stays 8/8.
  const Flat tableLevel(10), brightness(0), texture(60), boost(0), gradient(0);
  // The weight goes from the first rule's factor to the second's in 32nds: 4, 4 + (4 x 16 >> 5) =
  // 6, and 8. The fine level of 100 becomes 50, 75 and 100, and the coarse one follows with the
  // same factor.
  const std::pair<int32_t, int32_t> byWeight[] = {{0, 50}, {16, 75}, {32, 100}};
  for (const auto& [w, fine] : byWeight) {
    const Flat weight(w);
    IntPlane fineOut = MakeIntPlane(3, 3), coarseOut = MakeIntPlane(3, 3);
    BuildCoringLevels(
        s, {tableLevel.view(), brightness.host(), texture.view(), weight.view(), boost.view(), gradient.view()},
        fineOut.view(), coarseOut.view());
    EXPECT_EQ(fineOut.row(2)[2], fine) << w;
    EXPECT_EQ(coarseOut.row(2)[2], 60 * fine / 100) << w;
  }
  // A region boost of 128 doubles both levels before the limit.
  const Flat weight(32), twice(128);
  IntPlane fineOut = MakeIntPlane(3, 3), coarseOut = MakeIntPlane(3, 3);
  BuildCoringLevels(
      s, {tableLevel.view(), brightness.host(), texture.view(), weight.view(), twice.view(), gradient.view()},
      fineOut.view(), coarseOut.view());
  EXPECT_EQ(fineOut.row(0)[0], 200);
  EXPECT_EQ(coarseOut.row(0)[0], 120);
}

// The coring levels against the rule read sample by sample, with both lowering rules and both multipliers on,
// on odd sizes, in place (the levels taking the places of the table level and the texture, as the pipeline
// has them) and apart, on both instruction sets; the table level read as it is and shifted down by 3 as it is
// read, as the pipeline hands it.
TEST(DetailAnalysis, CoringLevelsMatchTheirPlainReading) {
  MultiBandSection s = DefaultMultiBandSection();
  // The multipliers count in 64ths: 80 raises the fine level by a quarter, and 40 lowers the
  // coarse one to five eighths.
  s.fineLevelTable.multiplier = 80, s.coarseLevelTable.multiplier = 40;
  s.darkTextureRuleOn = 1, s.darkLevelLimit = 120, s.darkTextureFactor = 5, s.darkAttenuation = 3;
  s.edgeBandRuleOn = 1, s.edgeBandLow = 20, s.edgeBandHigh = 300, s.edgeBandAttenuation = 5;
  LevelTable fineTable, coarseTable;
  BuildLevelTable256(s.fineLevelTable, fineTable);
  BuildLevelTable256(s.coarseLevelTable, coarseTable);
  const std::pair<size_t, size_t> sizes[] = {{1, 1}, {7, 3}, {17, 5}, {61, 9}};
  for (bool avx2Off : {false, true}) {
    DisableAvx2ForTesting(avx2Off);
    for (const auto& [width, height] : sizes)
      for (int32_t levelShift : {0, 3})
        for (bool inPlace : {false, true}) {
          SCOPED_TRACE(testing::Message() << width << " x " << height << (avx2Off ? ", no AVX2" : "")
                                          << (inPlace ? ", in place" : "") << ", level shift " << levelShift);
          // The range grows with the shift, so the shifted level still covers the table's 256
          // entries and does not pass them.
          IntPlane level = RandomPlane(width, height, 31, 0, (256 << levelShift) - 1);
          IntPlane brightness = RandomPlane(width, height, 32, 0, 1023);
          const HostSamples<uint16_t> hostBrightness = HostPlaneOf(brightness);
          IntPlane texture = RandomPlane(width, height, 33, 0, 510), weight = RandomPlane(width, height, 34, 0, 32);
          IntPlane boost = RandomPlane(width, height, 35, 0, 221), directional = RandomPlane(width, height, 36, 0, 511);
          std::vector<int32_t> expectedFine, expectedCoarse;
          // The expected levels have to be worked out before the call: in place, the call
          // overwrites the level and the texture that they are made from.
          for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width; ++x) {
              const int32_t i = level.row(y)[x] >> levelShift, w = weight.row(y)[x], q = boost.row(y)[x];
              const int32_t d = directional.row(y)[x];
              const int32_t gF0 = fineTable[size_t(i)] * 80 >> 6;
              // The fine level is looked up by the gradient analysis's level, the coarse one by
              // the brightness, whose ten bits lose two to fit the table.
              const int32_t gC0 = coarseTable[size_t(brightness.row(y)[x] >> 2)] * 40 >> 6;
              // Both rules compare with the fine level, also where they lower the coarse one.
              // Factors count in eighths, and 8 means not lowered.
              const int32_t m1 = i < 120 && texture.row(y)[x] > (5 * gF0 >> 3) ? 3 : 8;
              // The edge band moves with the fine level: at 64 it holds the gradients from 21 to
              // 299, both limits themselves excluded.
              const int32_t m2 = (20 * gF0 >> 6) < d && d < (300 * gF0 >> 6) ? 5 : 8;
              const int32_t m = w < 32 ? (((m2 - m1) * w) >> 5) + m1 : m2;
              const int32_t gF = m < 8 ? gF0 * m >> 3 : gF0, gC = m < 8 ? gC0 * m >> 3 : gC0;
              // The boost adds q / 128 of the level, so 128 doubles it and 0 leaves it as it is.
              // The limit of 255 comes last.
              expectedFine.push_back(std::clamp((((gF * q) >> 6) + 2 * gF) >> 1, 0, 255));
              expectedCoarse.push_back(std::clamp((((gC * q) >> 6) + 2 * gC) >> 1, 0, 255));
            }
          IntPlane fineApart = MakeIntPlane(width, height), coarseApart = MakeIntPlane(width, height);
          // In place, the fine level goes over the table level and the coarse one over the
          // texture. Each sample's inputs must have been read before its two results are written.
          const IntView fine = inPlace ? level.view() : fineApart.view();
          const IntView coarse = inPlace ? texture.view() : coarseApart.view();
          BuildCoringLevels(s,
                            {level.view(), hostBrightness.view(), texture.view(), weight.view(), boost.view(),
                             directional.view(), levelShift},
                            fine, coarse);
          EXPECT_EQ(SamplesOf(inPlace ? level : fineApart), expectedFine);
          EXPECT_EQ(SamplesOf(inPlace ? texture : coarseApart), expectedCoarse);
        }
  }
  DisableAvx2ForTesting(false);
}

// A section whose analysis takes every rule.
MultiBandSection SectionWithEveryAnalysisRule() {
  // Starts from the defaults and moves the thresholds and factors to places where random planes
  // fall on both sides of them, so that a rule left out shows in the coring levels.
  MultiBandSection s = DefaultMultiBandSection();
  s.chromaInputCode = 2, s.chromaAThreshold = 6, s.chromaASlope = 5, s.chromaBThreshold = 3, s.chromaBSlope = 4;
  s.chromaSumThreshold = 12, s.chromaSumSlope = 3;
  s.saturationRampThreshold = 3, s.saturationRampSlope = 4;
  s.saturationBandLow = 2, s.saturationBandHigh = 30, s.saturationBandSlope = 3;
  s.chromaShear[0] = 40, s.chromaShear[1] = -30, s.chromaShear[2] = 20, s.chromaShear[3] = 60;
  s.flatnessThreshold[0] = 200, s.flatnessThreshold[1] = 260, s.flatnessThreshold[2] = 120;
  s.regionTermGain[0] = 7, s.regionTermGain[1] = 5, s.regionTermGain[2] = 3;
  s.fineLevelTable.multiplier = 80, s.coarseLevelTable.multiplier = 40;
  s.darkTextureRuleOn = 1, s.darkLevelLimit = 120, s.darkTextureFactor = 5, s.darkAttenuation = 3;
  s.edgeBandRuleOn = 1, s.edgeBandLow = 20, s.edgeBandHigh = 300, s.edgeBandAttenuation = 5;
  return s;
}

// The fine texture read plainly: the second difference along the columns, halved (the two rows at the top and
// the bottom keep the reference's samples); the one along the rows; shifted down by 7, a negative value
// turned into its complement, limited to 0..255; then the sum of the samples x - 1 to x + 2, halved.
std::vector<int32_t> PlainTexture(const IntPlane& reference) {
  Flat2D t{reference.width(), reference.height(), SamplesOf(reference)};
  // The halving belongs to the column filter's sums alone, so it is given as `norm`. The rows that
  // the filter leaves keep the full reference, not half of it.
  t.Filter({-1, 0, 2, 0, -1}, false, [](int32_t v) { return v >> 1; });
  t.Filter({-1, 0, 2, 0, -1}, true, [](int32_t v) { return v; });
  t.Map([](int32_t v) {
    v >>= 7;
    // The complement turns -1 into 0 and -5 into 4, so the magnitude of a negative value is one
    // less than that of the positive one.
    return std::clamp(v < 0 ? -v - 1 : v, 0, 255);
  });
  // The leading 0 makes a window of four samples out of five taps and shifts it by one to the
  // right. Four samples of 255 halved give 510, the largest texture there is.
  t.Filter({0, 1, 1, 1, 1}, true, [](int32_t v) { return v / 2; });
  return t.v;
}

// The analysis as the pipeline runs it, the coring levels made inside the gradients' column pass from the
// rows of its rings, against its steps one after another over whole planes (the gradient planes, the colour
// weight and the magnitude, the region boost in the magnitude's place, the texture and the coring levels);
// with every rule on and both gradient kernels, on odd sizes, the tallest in several runs with a short last
// one, on 1, 3 and 8 threads and both instruction sets.
TEST(DetailAnalysis, TheCoringLevelsInsideTheGradientPassMatchTheStepsOverPlanes) {
  MultiBandSection s = SectionWithEveryAnalysisRule();
  const std::pair<size_t, size_t> sizes[] = {{1, 1}, {5, 5}, {2, 7}, {29, 19}, {9, 150}};
  for (int kernelMode : {0, 1})
    for (const auto& [width, height] : sizes) {
      s.gradientKernelMode = kernelMode;
      IntPlane main = RandomPlane(width, height, 71, 0, 3000);
      for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) main.row(y)[x] += (y < height / 2 ? 9000 : 0) + (x % 7 < 3 ? 5000 : 0);
      // Colours near the reference, so that the colour weight takes its whole range and both coring rules count.
      const IntPlane reference = RandomPlane(width, height, 73, 1000, 15000);
      // The differences are drawn first, and the reference is added below. With the reference at
      // 1000 or more and a difference of at most 900 either way, the colours stay positive and fit
      // the host's 16 bits.
      IntPlane colour1 = RandomPlane(width, height, 72, -900, 900), colour3 = RandomPlane(width, height, 74, -900, 900);
      for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
          colour1.row(y)[x] += reference.row(y)[x];
          colour3.row(y)[x] += reference.row(y)[x];
        }
      const IntPlane brightness = RandomPlane(width, height, 75, 0, 1023);
      const HostSamples<uint16_t> hostBrightness = HostPlaneOf(brightness);
      const HostSamples<uint16_t> hostMain = HostPlaneOf(main, 2), hostColour1 = HostPlaneOf(colour1, 1),
                                  hostReference = HostPlaneOf(reference, 20), hostColour3 = HostPlaneOf(colour3, 40);
      const AnalysisInputs in{hostMain.view(), hostColour1.view(), hostReference.view(), hostColour3.view(),
                              hostBrightness.view()};
      CountingProgress progress(nullptr, nullptr, 100);
      // A stock of its own, so the planes that this stepwise run leaves behind are not the ones
      // handed to the run under test.
      PlaneStock apart(width, height);
      GradientPlanes gradients;
      ASSERT_EQ(AnalyseGradients(s, in.main, in.reference, gradients, apart, progress), Status::kOk);
      IntPlane weight = MakeIntPlane(width, height), boost = MakeIntPlane(width, height);
      // The magnitude is written into `boost`, where the next step reads it and replaces it by the
      // region boost. That step must therefore not look back at a magnitude it has already
      // overwritten.
      BuildColourWeight(s, in, gradients.level.view(), weight.view(), boost.view());
      ASSERT_EQ(BuildRegionBoost(s, in, boost.view(), gradients.sum.view(), boost.view(), progress), Status::kOk);
      const IntPlane texture = PlaneOf(width, height, PlainTexture(reference));
      IntPlane fine = MakeIntPlane(width, height), coarse = MakeIntPlane(width, height);
      // The level plane goes in with a shift of 3, so that its values index the 256 entries of the
      // table.
      BuildCoringLevels(s,
                        {gradients.level.view(), hostBrightness.view(), texture.view(), weight.view(), boost.view(),
                         gradients.directional.view(), 3},
                        fine.view(), coarse.view());
      for (uint32_t threads : {1u, 3u, 8u})
        for (bool avx2Off : {false, true}) {
          SCOPED_TRACE(testing::Message() << "kernel mode " << kernelMode << ", " << width << " x " << height << ", "
                                          << threads << " threads" << (avx2Off ? ", no AVX2" : ""));
          XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &threads);
          const auto pool = CRVTThread::GetInstance();
          DisableAvx2ForTesting(avx2Off);
          // The stock hands out planes that still hold another pass's samples.
          PlaneStock planes(width, height);
          for (int n = 0; n < 4; ++n) {
            IntPlane used = RandomPlane(width, height, 80 + uint32_t(n), -100000, 100000);
            planes.Give(used);
          }
          ControlPlanes control;
          // The joined pass makes the planes in between row by row and gives back only the two
          // coring levels, so these are what can be compared.
          ASSERT_EQ(BuildAdaptiveControlPlanes(s, in, control, planes, progress), Status::kOk);
          EXPECT_EQ(SamplesOf(control.fineCoring), SamplesOf(fine));
          EXPECT_EQ(SamplesOf(control.coarseCoring), SamplesOf(coarse));
        }
    }
  DisableAvx2ForTesting(false);
  const uint32_t automatic = 0;
  XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &automatic);
}

TEST(DetailAnalysis, RadialGainFollowsTheDistanceFromTheCentre) {
  MultiBandSection s{};
  // Straight lines with different slopes and directions for the two curves, so that each knot and
  // each step between knots can be worked out by hand and the curves cannot be exchanged
  // unnoticed.
  for (int k = 0; k < 33; ++k) {
    s.radialCoringCurve[k] = 64 + 8 * k;
    s.radialCurveGainCurve[k] = 128 - 2 * k;
  }
  s.radialXCentre = 10;
  s.radialYScale = 4;  // dy = y x 4 >> 2
  s.radialYCentre = 20;
  // At the centre both distances are 0, which reads knot 0 of each curve.
  const RadialGain centre = RadialGainAt(s, 10, 20);
  EXPECT_EQ(centre.coringMultiplier, 64);
  EXPECT_EQ(centre.curveGain, 128);
  // dx = 40: r = 1600 >> 1 = 800, s = 400: knot 1, 144/256 of the way to knot 2.
  const RadialGain off = RadialGainAt(s, 50, 20);
  // The index 400 is 256 + 144. The coring curve rises by 8 x 144 >> 8 = 4 to 76; for the falling
  // curve -288 >> 8 floors to -2, which gives 124 and not 125.
  EXPECT_EQ(off.coringMultiplier, 72 + (8 * 144 >> 8));
  EXPECT_EQ(off.curveGain, 126 + (-2 * 144 >> 8));
  // Far away the index stops at 8191: 255/256 of the way from knot 31 to knot 32.
  const RadialGain far = RadialGainAt(s, 30000, 20);
  EXPECT_EQ(far.coringMultiplier, 64 + 8 * 31 + (8 * 255 >> 8));
}

TEST(DetailParams, DefaultsSitAtTheirBlockBytes) {
  std::vector<uint8_t> block(kDetailBlockBytes, 0);
  const MultiBandSection multi = DefaultMultiBandSection();
  const SingleBandSection single = DefaultSingleBandSection();
  // Each section is copied whole to its offset in an otherwise empty block, so a word read back
  // shows both where the section begins and where its field lies. A field added, removed or moved
  // shifts the words after it.
  std::memcpy(block.data() + kMultiBandSectionOffset, &multi, sizeof(multi));
  std::memcpy(block.data() + kSingleBandSectionOffset, &single, sizeof(single));
  // Reads through memcpy, as the block is a row of bytes and carries no promise about the
  // alignment of a 32-bit word.
  const auto word = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, block.data() + at, 4);
    return v;
  };
  const std::pair<size_t, int32_t> expected[] = {
      {168624, 1},    {168632, 0},   {168688, 1},   {168696, 256}, {168700, 2048}, {168732, 512}, {168976, 1},
      {169020, 4095}, {169168, 60},  {169180, 400}, {169212, 128}, {169316, 0},    {169360, 32},  {169784, 0},
      {169796, 13},   {169860, 30},  {169940, 30},  {169944, 1},   {169948, 255},  {170108, 32},  {170112, 1},
      {170136, -256}, {170208, 511}, {170216, 1},   {170228, 2},   {170240, 7},    {170252, -4},  {170280, 16},
      {170328, 3},    {170340, 32},  {170352, 0},   {170356, 256}, {170360, 1},    {170364, 0},   {170384, 0},
      {170396, 1},    {170460, 32},  {170464, 3},   {170480, 4},   {170512, 512},  {170560, 3},   {170656, 22},
      {170668, 1023}, {170704, 8},   {170824, 16},  {170832, 0}};
  for (const auto& [at, value] : expected) EXPECT_EQ(word(at), value) << at;
}

TEST(DetailCurves, SegmentCurveFallsFromEachKneeByItsOwnShift) {
  SegmentCurveParams p{
      {10, 20, 40, 80, 160, 320, 640}, {48, 32, 64, 64, 128, 128, 256}, {500, 480, 460, 400, 300, 200, 100}};
  Curve1024 t{};
  BuildSegmentCurve1024(p, t);
  // Before the first knee the curve holds the first value, 500. Behind it the first segment loses
  // 48/32 an entry, cut to whole numbers: 1 at entry 11 and 4 at entry 13. At a knee the curve
  // starts again from that segment's own value, so it jumps from 0 at entry 639 up to 100 at entry
  // 640 and ends at 0 from 740 on.
  const std::pair<int, int32_t> expected[] = {{0, 500},  {9, 500},   {11, 499},  {13, 496},  {20, 480},
                                              {39, 461}, {80, 400},  {159, 321}, {160, 300}, {400, 120},
                                              {639, 0},  {640, 100}, {739, 1},   {740, 0},   {1023, 0}};
  for (const auto& [i, value] : expected) EXPECT_EQ(t[size_t(i)], value) << i;
}

TEST(DetailLevelPlanes, ShiftsAndTheConstantMoveTheLevelWithTheSamples) {
  // The samples round as they shift: (6 + 2) >> 2 = 2 and (-6 + 2) >> 2 = -1. The offset goes down
  // by a plain shift, 6 >> 2 = 1.
  LevelIntPlane plane{PlaneOf(2, 2, {6, -6, 3, -3}), 6};
  ShiftIntPlane(plane, -2);  // halves round up; the level has no rounding term
  EXPECT_EQ(SamplesOf(plane.samples), (std::vector<int32_t>{2, -1, 1, -1}));
  EXPECT_EQ(plane.offset, 1);
  // A shift to the left is exact, so it multiplies what the first shift left by 8. It does not
  // bring the original samples back.
  ShiftIntPlane(plane, 3);
  EXPECT_EQ(SamplesOf(plane.samples), (std::vector<int32_t>{16, -8, 8, -8}));
  EXPECT_EQ(plane.offset, 8);

  // The parallel form floors where the serial one rounds halves up: 3 becomes 1 and not 2, and -3
  // becomes -2 and not -1. The two cannot stand in for each other on a shift to the right.
  LevelIntPlane floored{PlaneOf(2, 1, {3, -3}), -3};
  ShiftIntPlaneParallel(floored, -1);
  EXPECT_EQ(SamplesOf(floored.samples), (std::vector<int32_t>{1, -2}));
  EXPECT_EQ(floored.offset, -2);
  LevelIntPlane rounded{PlaneOf(2, 1, {3, -3}), -3};
  ShiftIntPlane(rounded, -1);
  EXPECT_EQ(SamplesOf(rounded.samples), (std::vector<int32_t>{2, -1}));

  // 1 + INT32_MAX wraps to INT32_MIN, while -2 + INT32_MAX still fits. The offset, also -2, must
  // come out like the sample that had the same value.
  AddIntPlaneConst(floored, INT32_MAX);  // wraps as 32-bit words, the level too
  EXPECT_EQ(SamplesOf(floored.samples), (std::vector<int32_t>{INT32_MIN, INT32_MAX - 2}));
  EXPECT_EQ(floored.offset, INT32_MAX - 2);

  // Random planes against a plain serial reading of both shifts, with counts beyond the word limited.
  for (int32_t n : {-40, -31, -7, -1, 0, 1, 9, 31, 45}) {
    LevelIntPlane a{RandomPlane(37, 5, 400 + uint32_t(n + 50), -1000000000, 1000000000), 12345};
    // Cloned before either shift, so that both forms start from the same samples and the same
    // offset.
    LevelIntPlane b = CloneLevelIntPlane(a);
    EXPECT_EQ(b.offset, 12345);
    const std::vector<int32_t> before = SamplesOf(a.samples);
    ShiftIntPlane(a, n);
    ShiftIntPlaneParallel(b, n);
    // Counts beyond 31 act as 31, since a shift by the full width of a word has no defined result.
    const int s = std::min(n < 0 ? -n : n, 31);
    std::vector<int32_t> rounding, flooring;
    for (const int32_t v : before) {
      if (n >= 0) {
        // The shift and the added rounding term are worked out on unsigned words, which wrap. The
        // cast back comes before the shift to the right, so that the shift carries the sign.
        rounding.push_back(int32_t(uint32_t(v) << s));
      } else {
        rounding.push_back(int32_t(uint32_t(v) + (s > 0 ? 1u << (s - 1) : 0u)) >> s);
      }
      flooring.push_back(n >= 0 ? int32_t(uint32_t(v) << s) : v >> s);
    }
    EXPECT_EQ(SamplesOf(a.samples), rounding) << n;
    EXPECT_EQ(SamplesOf(b.samples), flooring) << n;
    // The offset takes no rounding in either form, so it agrees even where the samples differ.
    EXPECT_EQ(a.offset, b.offset) << n;
  }

  LevelIntPlane copy{MakeIntPlane(2, 2), 0};
  CopyLevelIntPlane(plane, copy);
  EXPECT_EQ(SamplesOf(copy.samples), SamplesOf(plane.samples));
  EXPECT_EQ(copy.offset, 8);  // the level goes with the samples
  IntPlane small = PlaneOf(2, 2, {0, 0, 0, 0});
  SetIntPlanePixel(small.view(), 1, 0, 7);
  // One step outside on each of the four sides. The writes must be dropped: an index worked out
  // from them could land in a neighbouring row, or outside the plane's memory.
  for (const auto& [x, y] : {std::pair{-1, 0}, std::pair{2, 0}, std::pair{0, 2}, std::pair{0, -1}})
    SetIntPlanePixel(small.view(), x, y, 9);
  EXPECT_EQ(SamplesOf(small), (std::vector<int32_t>{0, 7, 0, 0}));
}

TEST(DetailFiles, DumpsConvertSamplesAndTheLoadReadsThemBack) {
  const auto folder = std::filesystem::temp_directory_path() / "xel_detail_raw16";
  std::filesystem::create_directories(folder);
  // A value below the 16-bit range and one above it, a plain one, and a small negative one; the
  // three ways of writing treat the first two and the last differently.
  const IntPlane plane = PlaneOf(2, 2, {-1, 70000, 5, -5});
  const auto read = [&](const char* name) {
    const std::string path = (folder / name).string();
    // Four samples of two bytes each, without a header or padding between the rows.
    EXPECT_EQ(std::filesystem::file_size(path), 8u);
    return SamplesOf(LoadIntPlaneRaw16(path.c_str(), 2, 2));
  };
  DumpIntPlaneRaw16(plane, (folder / "low.raw").string().c_str());
  DumpIntPlaneRaw16Biased(plane, (folder / "biased.raw").string().c_str(), 10);
  DumpIntPlaneRaw16Clamped(plane, (folder / "clamped.raw").string().c_str());
  // The plain dump keeps the low 16 bits: -1 becomes 65535, 70000 becomes 70000 - 65536 = 4464,
  // and -5 becomes 65531.
  EXPECT_EQ(read("low.raw"), (std::vector<int32_t>{65535, 4464, 5, 65531}));
  // The bias of 10 is added first and the result limited afterwards: -1 becomes 9, while 70010
  // stops at 65535.
  EXPECT_EQ(read("biased.raw"), (std::vector<int32_t>{9, 65535, 15, 5}));
  EXPECT_EQ(read("clamped.raw"), (std::vector<int32_t>{0, 65535, 5, 0}));
  // Little-endian values; a file that ends early leaves zeros, a missing one or a size below 1 no plane.
  {
    // The stream lives in a scope of its own, so it is closed and its bytes are on file before the
    // load below opens it.
    std::ofstream shortFile(folder / "short.raw", std::ios::binary);
    shortFile.write("\x01\x02\x03", 3);
  }
  // The first two bytes make 0x0201, the low byte first. The third byte has no partner, so the
  // second sample stays 0 like those that the file does not reach.
  EXPECT_EQ(SamplesOf(LoadIntPlaneRaw16((folder / "short.raw").string().c_str(), 2, 2)),
            (std::vector<int32_t>{0x0201, 0, 0, 0}));
  EXPECT_TRUE(LoadIntPlaneRaw16((folder / "none.raw").string().c_str(), 2, 2).empty());
  // The file is there and readable; it is the width of 0 that has to give the empty plane.
  EXPECT_TRUE(LoadIntPlaneRaw16((folder / "low.raw").string().c_str(), 0, 2).empty());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace xel::detail
