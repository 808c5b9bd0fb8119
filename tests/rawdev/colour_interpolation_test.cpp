#include "rawdev/colour_interpolation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/row_bands.h"
#include "recorded_progress.h"

namespace xel::rawdev {
namespace {

// The interpolation record a host would send, with the values tuned for the development.
InterpRecord TunedRecord() {
  InterpRecord r{};
  r.diagonalRatio = 2.0;
  r.greenWeightLimit = 1024, r.mismatchThreshold = 256;
  r.consensus3x3 = 1, r.consensus3x3Threshold = 5;
  r.mismatchChromaLow = 512, r.mismatchChromaHigh = 2048;
  r.flatLimit = 32, r.smoothLimit = 1024;
  r.diagonalLow = 256, r.diagonalHigh = 32767;
  return r;
}

TEST(ColourInterpolation, FlatColourComesBackAtEveryPixel) {
  const size_t w = 40, h = 30;
  const int32_t offset = 512;
  std::vector<uint16_t> mosaic(w * h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      mosaic[y * w + x] = y % 2 == 0 ? (x % 2 == 0 ? 2000 : 3000) : (x % 2 == 0 ? 1000 : 2000);
  OwnedBayerPlanes working = OwnedBayerPlanes::Create(w, h);
  SplitBayerBilinear({mosaic.data(), w, h, static_cast<ptrdiff_t>(w)}, working.view(), {.offset = offset});
  FillPlaneFrames(working.view(), 2);
  RecordedProgress steps, roughness;
  OwnedBayerPlanes result;
  ASSERT_TRUE(InterpolateColours(working.view(), ReadInterpRecord(TunedRecord(), {}, false), {&steps, &roughness},
                                 CancelWord(), &result));
  EXPECT_EQ(steps.steps, (std::vector<double>{10, 5, 10}));
  EXPECT_EQ(roughness.steps, (std::vector<double>{15, 15, 15, 15, 15, 15, 100}));
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      ASSERT_EQ(result.r.row(y)[x], 3000 + offset) << x << "," << y;
      ASSERT_EQ(result.g1.row(y)[x], 2000 + offset) << x << "," << y;
      ASSERT_EQ(result.g2.row(y)[x], 2000 + offset) << x << "," << y;
      ASSERT_EQ(result.b.row(y)[x], 1000 + offset) << x << "," << y;
    }
}

TEST(ColourInterpolation, StopsWhenTheProgressSaysSo) {
  OwnedBayerPlanes working = OwnedBayerPlanes::Create(16, 12);
  for (auto* p : {&working.r, &working.g1, &working.g2, &working.b})
    for (size_t y = 0; y < 12; ++y)
      for (size_t x = 0; x < 16; ++x) p->row(y)[x] = 700;
  RecordedProgress steps(2);
  OwnedBayerPlanes result;
  EXPECT_FALSE(InterpolateColours(working.view(), ReadInterpRecord(TunedRecord(), {}, false), {&steps, nullptr},
                                  CancelWord(), &result));
  EXPECT_EQ(steps.steps.size(), 2u);
}

// A working set of a textured mosaic, split as the development splits it.
struct TexturedShot {
  OwnedBayerPlanes working;

  TexturedShot(size_t w, size_t h) {
    std::vector<uint16_t> mosaic(w * h);
    uint32_t state = 12345;
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        state = state * 1664525u + 1013904223u;
        // Noise over a diagonal edge and a bright band, so that every candidate and rule gets its turn.
        const uint32_t base = (x + 2 * y) % 23 < 11 ? 1500 : 9000;
        mosaic[y * w + x] = static_cast<uint16_t>(base + (state >> 20) + (y % 9 == 4 ? 5000 : 0));
      }
    working = OwnedBayerPlanes::Create(w, h);
    SplitBayerBilinear({mosaic.data(), w, h, static_cast<ptrdiff_t>(w)}, working.view(), {.offset = 512});
    FillPlaneFrames(working.view(), 2);
  }
};

std::vector<int16_t> Samples(const OwnedBayerPlanes& set) {
  std::vector<int16_t> all;
  for (const Plane<int16_t>* p : {&set.r, &set.g1, &set.g2, &set.b})
    for (size_t y = 0; y < p->height(); ++y) all.insert(all.end(), p->row(y), p->row(y) + p->width());
  return all;
}

// Strips of any height on any number of threads give the samples of one strip over the whole picture:
// a strip whose halo fell short of what its passes reach, or a sample a strip reads without writing,
// shows up as a difference.
TEST(ColourInterpolation, StripsAndThreadsLeaveNoTrace) {
  const size_t w = 45, h = 37;  // odd, so that no strip height divides it
  const GreenSmoothing smoothing{
      .gain = 8, .strength = 16, .lowThreshold = 4, .slope = 2, .offset = 8, .highThreshold = 64};
  for (const bool fiveByFive : {false, true})
    for (const bool vectorRoundings : {false, true}) {
      InterpRecord record = TunedRecord();
      if (fiveByFive) record.consensus3x3 = 0, record.consensus5x5 = 1, record.consensus5x5Threshold = 9;
      InterpolationParams params = ReadInterpRecord(record, smoothing, vectorRoundings);
      const auto develop = [&](size_t stripRows, uint32_t threads) {
        SetWorkerThreadCount(threads);
        TexturedShot shot(w, h);
        params.stripRows = stripRows;
        OwnedBayerPlanes result;
        EXPECT_TRUE(InterpolateColours(shot.working.view(), params, {}, CancelWord(), &result));
        SetWorkerThreadCount(0);
        return Samples(result);
      };
      const std::vector<int16_t> whole = develop(1000, 1);  // one strip
      for (const size_t stripRows : {2, 6, 14})
        for (const uint32_t threads : {1u, 3u, 8u})
          EXPECT_EQ(develop(stripRows, threads), whole) << stripRows << " rows, " << threads << " threads, 5 x 5 "
                                                        << fiveByFive << ", vector " << vectorRoundings;
    }
}

// A mosaic whose greens disagree everywhere but in its first columns, split as the development splits it:
// the mismatch mask marks every cell away from them.
OwnedBayerPlanes MismatchedGreensShot(size_t w, size_t h) {
  std::vector<uint16_t> mosaic(w * h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      const bool firstGreen = y % 2 == 0 && x % 2 == 0, secondGreen = y % 2 == 1 && x % 2 == 1;
      const uint16_t red = 3800, blue = 2600;
      mosaic[y * w + x] = firstGreen ? 1000 : secondGreen ? (x < 40 ? 1000 : 5000) : (y % 2 == 0 ? red : blue);
    }
  OwnedBayerPlanes working = OwnedBayerPlanes::Create(w, h);
  SplitBayerBilinear({mosaic.data(), w, h, static_cast<ptrdiff_t>(w)}, working.view(), {.offset = 512});
  FillPlaneFrames(working.view(), 2);
  return working;
}

// Column tiles of any width give the samples of whole rows: a tile whose halo fell short of what its
// passes reach along a row, a kept column that sees the tile's edge, a column a tile writes that it does
// not keep, or a last tile whose short last group of columns falls otherwise than the picture's (which the
// vector roundings round otherwise) shows up as a difference. The textured shot's width is odd, so that
// its last tile is narrower than the others and its last column lies outside the cells. The other's is
// even: the mask window of a row's last cell reads one column past the row's end, the next row's first
// sample, which the last tile must take from the picture's first column rather than its own.
TEST(ColourInterpolation, ColumnTilesLeaveNoTrace) {
  const GreenSmoothing smoothing{
      .gain = 8, .strength = 16, .lowThreshold = 4, .slope = 2, .offset = 8, .highThreshold = 64};
  struct Shot {
    const char* name;
    size_t w, h;
    OwnedBayerPlanes (*make)(size_t, size_t);
  };
  const Shot shots[] = {
      {"textured", 301, 41, [](size_t w, size_t h) { return TexturedShot(w, h).working; }},
      {"mismatched greens", 300, 24, MismatchedGreensShot},
  };
  for (const Shot& shot : shots)
    for (const bool fiveByFive : {false, true})
      for (const bool vectorRoundings : {false, true}) {
        InterpRecord record = TunedRecord();
        if (fiveByFive) record.consensus3x3 = 0, record.consensus5x5 = 1, record.consensus5x5Threshold = 9;
        InterpolationParams params = ReadInterpRecord(record, smoothing, vectorRoundings);
        const auto develop = [&](size_t tileColumns, uint32_t threads) {
          SetWorkerThreadCount(threads);
          OwnedBayerPlanes working = shot.make(shot.w, shot.h);
          params.tileColumns = tileColumns;
          params.stripRows = 14;
          OwnedBayerPlanes result;
          EXPECT_TRUE(InterpolateColours(working.view(), params, {}, CancelWord(), &result));
          SetWorkerThreadCount(0);
          return Samples(result);
        };
        const std::vector<int16_t> whole = develop(shot.w, 1);
        // Tiles of 32, 64 and 160 columns, the last of 13, 45 and 141 (12, 44 and 140).
        for (const size_t tileColumns : {2, 40, 150})
          for (const uint32_t threads : {1u, 3u})
            EXPECT_EQ(develop(tileColumns, threads), whole)
                << shot.name << ", " << tileColumns << " columns, " << threads << " threads, 5 x 5 " << fiveByFive
                << ", vector " << vectorRoundings;
      }
}

// The clipping done in the strips, as each strip's rows are read no more, gives both sets as the clipping
// of the finished sets gives them: a row clipped while a neighbouring strip still read it, a row clipped
// twice or never, or a frame row copied after its interior row was clipped shows up as a difference. The
// working set's frame is set apart from its interior, as the colour-aberration correction may leave it,
// and the picture's last strip is short for most heights (those under two halos clip after the strips).
// A row clipped too early changes the next strip only where the picture carries the change from that row
// to the strip's first row: nine rows, as far as the passes read, for a boundary range shifted down by
// two, eight for one shifted by three, and in this picture only a few rows carry it so far. So the strips
// take every even height, which puts a boundary on every even row, and the 5 x 5 consensus, which reads
// furthest, with a threshold of 3, at which this picture carries a change furthest.
TEST(ColourInterpolation, ClippingInTheStripsMatchesClippingAfterThem) {
  const size_t w = 125, h = 77;
  ClipStageParams clip;
  clip.levels = {7000, 6000, 6500, 9000};
  clip.blackLevel = 512;
  clip.whiteLevel12 = 1200;
  clip.ratioSwitch = true;
  clip.ratioBounds = {1.5, 0.5, 1.8, 0.6};
  const LevelClipper clipper(clip);
  ASSERT_TRUE(clipper.clips());
  const auto shot = [&] {
    TexturedShot s(w, h);
    for (PlaneView<int16_t> plane : {s.working.r.view(), s.working.b.view()})
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
          if (y < 2 || y >= h - 2 || x < 2 || x >= w - 2) plane.row(y)[x] = static_cast<int16_t>(9000 + 37 * (x + y));
    return s;
  };
  TexturedShot unclipped = shot();
  for (const bool fiveByFive : {false, true}) {
    InterpRecord record = TunedRecord();
    if (fiveByFive) record.consensus3x3 = 0, record.consensus5x5 = 1, record.consensus5x5Threshold = 3;
    const InterpolationParams base = ReadInterpRecord(record, {}, false);
    TexturedShot after = shot();
    OwnedBayerPlanes expected;
    ASSERT_TRUE(InterpolateColours(after.working.view(), base, {}, CancelWord(), &expected));
    ASSERT_EQ(clipper.ClipAll(expected.view(), after.working.view(), CancelWord()), Status::kOk);
    const std::vector<int16_t> expectedWorking = Samples(after.working), expectedInterpolated = Samples(expected);
    ASSERT_NE(Samples(unclipped.working), expectedWorking);  // the levels clip this picture

    std::vector<size_t> heights{1000};
    for (size_t rows = 6; rows < h; rows += 2) heights.push_back(rows);
    for (const size_t stripRows : heights)
      for (const uint32_t threads : {1u, 3u, 8u}) {
        SetWorkerThreadCount(threads);
        TexturedShot fused = shot();
        InterpolationParams params = base;
        params.stripRows = stripRows;
        OwnedBayerPlanes result;
        EXPECT_TRUE(InterpolateColours(fused.working.view(), params, {}, CancelWord(), &result, &clipper));
        SetWorkerThreadCount(0);
        EXPECT_EQ(Samples(result), expectedInterpolated)
            << stripRows << " rows, " << threads << " threads, 5 x 5 " << fiveByFive;
        EXPECT_EQ(Samples(fused.working), expectedWorking)
            << stripRows << " rows, " << threads << " threads, 5 x 5 " << fiveByFive;
      }
  }
}

}  // namespace
}  // namespace xel::rawdev
