// Recovery filter records: allocation, copies that own their kernels, and the reshaping into the form the
// recovery applies.
#include "lens/recovery_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "core/memory.h"

namespace xel::lens {
namespace {

// A filter whose kernel k has width x height taps numbered k * 10000 + tap index.
RecoveryFilterPtr NumberedFilter(int32_t columns, int32_t rows, int32_t planes, int32_t width, int32_t height) {
  RecoveryFilterPtr filter(NewRecoveryFilter());
  filter->zoneColumns = columns;
  filter->zoneRows = rows;
  filter->planes = planes;
  AllocateEntries(*filter);
  for (int32_t k = 0; k < EntryCount(*filter); ++k) {
    double* taps = AllocateTaps(filter->entries[k], width, height);
    // Tap numbers stay distinct between kernels as long as a kernel has at most 10000 taps, so one
    // value gives both kernel and position: 4941088 is tap 1088 of kernel 494.
    for (int32_t t = 0; t < width * height; ++t) taps[t] = k * 10000.0 + t;
  }
  return filter;
}

// Returns the taps by value, so the result can still be compared after the record that held them
// is gone.
std::vector<double> Taps(const XelRecoveryFilterEntry& entry) {
  return {entry.taps, entry.taps + entry.width * entry.height};
}

TEST(RecoveryFilterRecord, CopiesOwnTheirKernelsAndReplaceTheDestinationsOldOnes) {
  RecoveryFilterPtr source = NumberedFilter(15, 11, 3, 33, 33);
  source->mode = 1;
  source->radialStrength[9] = 0.25;
  source->maxImageHeight = 21.635;
  RecoveryFilterPtr copy = NumberedFilter(2, 2, 1, 5, 5);  // another grid, released by the copy
  ASSERT_EQ(CopyRecoveryFilter(*source, *copy), 1);
  // Read before the source goes away. The checks after the reset would touch released memory if
  // the copy shared its tap pointers with the source.
  const std::vector<double> last = Taps(source->entries[494]);
  source.reset();
  // 15 x 11 zones x 3 planes make 495 kernels, the last at index 494; each has 33 x 33 = 1089
  // taps, the last at index 1088.
  ASSERT_EQ(EntryCount(*copy), 495);
  EXPECT_EQ(copy->mode, 1);
  EXPECT_EQ(copy->radialStrength[9], 0.25);
  EXPECT_EQ(copy->maxImageHeight, 21.635);
  EXPECT_EQ(copy->entries[494].width, 33);
  EXPECT_EQ(Taps(copy->entries[494]), last);
  EXPECT_EQ(copy->entries[494].taps[1088], 494 * 10000.0 + 1088);
}

TEST(RecoveryFilterRecord, SelfCopyEmptyGridsAndFailedCopies) {
  RecoveryFilterPtr filter = NumberedFilter(3, 2, 3, 3, 3);
  // With source and destination the same record, releasing the destination's kernels first would
  // destroy what is to be copied. The last tap of the last of the 18 kernels shows that the table
  // survived.
  ASSERT_EQ(CopyRecoveryFilter(*filter, *filter), 1);
  ASSERT_NE(filter->entries, nullptr);
  EXPECT_EQ(filter->entries[17].taps[8], 17 * 10000.0 + 8);

  RecoveryFilterPtr empty(NewRecoveryFilter());
  empty->zoneColumns = 4;  // zero rows: no entries
  // An empty source counts as success: the destination loses its 18 kernels and takes over the
  // header.
  ASSERT_EQ(CopyRecoveryFilter(*empty, *filter), 1);
  EXPECT_EQ(filter->entries, nullptr);
  EXPECT_EQ(filter->zoneColumns, 4);

  // Memory that runs out half way leaves the header and no table, and leaks nothing.
  RecoveryFilterPtr source = NumberedFilter(3, 2, 3, 3, 3);
  RecoveryFilterPtr destination(NewRecoveryFilter());
  // Measured once both records exist, so any difference at the end can only come from the failed
  // copy.
  const size_t held = ReadMemoryFigures().held;
  FailNthAllocation(5);
  EXPECT_EQ(CopyRecoveryFilter(*source, *destination), 0);
  FailNthAllocation(0);
  EXPECT_EQ(destination->zoneColumns, 3);
  EXPECT_EQ(destination->entries, nullptr);
  EXPECT_EQ(ReadMemoryFigures().held, held);
}

TEST(RecoveryFilterRecord, AllocAndReleaseThroughPointers) {
  // The raw pointer takes over ownership here, because the calls below replace or clear the record
  // through its address.
  XelRecoveryFilter* filter = NumberedFilter(2, 2, 3, 3, 3).release();
  ASSERT_EQ(AllocRecoveryFilter(&filter), 1);  // the old record is released first
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->entries, nullptr);
  EXPECT_EQ(EntryCount(*filter), 0);
  EXPECT_EQ(ReleaseRecoveryFilter(&filter), 1);
  EXPECT_EQ(filter, nullptr);
  // The first release cleared the pointer, so a second one finds nothing to release and reports 0.
  EXPECT_EQ(ReleaseRecoveryFilter(&filter), 0);

  // The pointer is null at this point, so there is no old record to release and the failure must
  // leave it null.
  FailNthAllocation(1);
  EXPECT_EQ(AllocRecoveryFilter(&filter), 0);
  FailNthAllocation(0);
  EXPECT_EQ(filter, nullptr);
}

// The product of the three sizes is signed: -15 * 11 * 3 = -495 is reported as 0, so a loop up to
// the count does not run. No table is needed, since only the header is read.
TEST(RecoveryFilterRecord, EntryCountIsSignedAndWraps) {
  XelRecoveryFilter filter{};
  filter.zoneColumns = -15;
  filter.zoneRows = 11;
  filter.planes = 3;
  EXPECT_EQ(EntryCount(filter), 0);
  filter.zoneColumns = 65536;
  filter.zoneRows = 65536;  // 2^32 wraps to 0
  EXPECT_EQ(EntryCount(filter), 0);
}

TEST(KernelReshaping, DecimationKeepsTheCentresColour) {
  struct Case {
    int32_t size, newSize, firstTap;
  };
  // The centre (size - 1) / 2 must be among the taps kept. For 65 it is 32, so the even positions
  // 0 to 64 stay, 33 in all; for 63 it is 31, so the odd positions 1 to 61 stay, 31 in all.
  for (const Case c : {Case{65, 33, 0}, Case{63, 31, 1}, Case{5, 3, 0}, Case{1, 1, 0}}) {
    RecoveryFilterPtr filter = NumberedFilter(1, 1, 1, c.size, c.size);
    DecimateKernels(*filter);
    const XelRecoveryFilterEntry& e = filter->entries[0];
    ASSERT_EQ(e.width, c.newSize) << c.size;
    ASSERT_EQ(e.height, c.newSize);
    // Tap (x, y) is the old (first + 2x, first + 2y).
    EXPECT_EQ(e.taps[0], c.firstTap * c.size + c.firstTap);
    // The last tap kept lies on the diagonal at (p, p), numbered p * size + p = p * (size + 1).
    // For 63, p = 1 + 2 * 30 = 61 and the value is 61 * 64 = 3904.
    EXPECT_EQ(e.taps[c.newSize * c.newSize - 1], (c.firstTap + 2 * (c.newSize - 1)) * (c.size + 1.0));
  }
}

TEST(KernelReshaping, TrimRemovesZeroRingsSymmetrically) {
  RecoveryFilterPtr filter = NumberedFilter(1, 1, 1, 33, 33);
  double* taps = filter->entries[0].taps;
  for (int y = 0; y < 33; ++y)
    for (int x = 0; x < 33; ++x) {
      const bool outerRings = x < 2 || y < 2 || x > 30 || y > 30;
      // Two rings are zero, leaving 2 to 30, or 29 taps each way. The single 2.0 at (2, 16) marks
      // the position: after the trim it must sit at (0, 14).
      taps[y * 33 + x] = outerRings ? 0.0 : 1.0 + (x == 2 && y == 16 ? 1.0 : 0.0);
    }
  TrimKernels(*filter, 0.0);
  EXPECT_EQ(filter->entries[0].width, 29);
  EXPECT_EQ(filter->entries[0].height, 29);
  EXPECT_EQ(filter->entries[0].taps[14 * 29 + 0], 2.0);

  // Only one side zero: nothing is removed, since the trim is the same on both sides.
  RecoveryFilterPtr lopsided = NumberedFilter(1, 1, 1, 5, 5);
  for (int y = 0; y < 5; ++y) lopsided->entries[0].taps[y * 5] = 0;
  TrimKernels(*lopsided, 0.0);
  EXPECT_EQ(lopsided->entries[0].width, 5);

  // A ratio whose square exceeds the largest tap takes the centre alone.
  const double small[9] = {0.1, 0.1, 0.1, 0.1, 0.2, 0.1, 0.1, 0.1, 0.1};
  // 0.5 * 0.5 = 0.25 is above the largest tap 0.2, so half of each side goes, 3 / 2 = 1, and one
  // tap is left.
  const KernelTrim all = FindKernelTrim(small, 3, 3, 0.5);
  EXPECT_EQ(all.x, 1);
  EXPECT_EQ(all.y, 1);
}

TEST(KernelReshaping, NormaliseRefusesKernelsWithoutASum) {
  RecoveryFilterPtr filter = NumberedFilter(2, 1, 1, 3, 3);
  ASSERT_TRUE(NormaliseKernels(*filter));
  for (int k = 0; k < 2; ++k) {
    const std::vector<double> taps = Taps(filter->entries[k]);
    EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-12);
  }
  double* first = filter->entries[0].taps;
  // The taps 1 and -1 cancel, so the sum is exactly 0 and there is nothing to divide by.
  first[0] = 1, first[1] = -1;
  for (int t = 2; t < 9; ++t) first[t] = 0;
  EXPECT_FALSE(NormaliseKernels(*filter));
  // A NaN tap makes the sum NaN, which compares unequal to 0, so a test for zero alone would let
  // it through.
  filter->entries[0].taps[0] = NAN;
  EXPECT_FALSE(NormaliseKernels(*filter));
}

TEST(KernelReshaping, QuadrantGridMirrorsIntoTheWholeFrame) {
  RecoveryFilterPtr filter = NumberedFilter(8, 6, 3, 3, 3);
  filter->mode = 1;
  filter->maxImageHeight = 13.5;
  ExpandQuadrantGrid(*filter);
  // The centre row and column are shared by the halves, so 8 x 6 zones become 2 * 8 - 1 = 15 by 2
  // * 6 - 1 = 11. The mode drops from 1 to 0 with the expansion, while the rest of the header is
  // kept.
  ASSERT_EQ(filter->zoneColumns, 15);
  ASSERT_EQ(filter->zoneRows, 11);
  EXPECT_EQ(filter->mode, 0);
  EXPECT_EQ(filter->maxImageHeight, 13.5);
  auto entry = [&](int i, int j, int p) { return Taps(filter->entries[(i * 15 + j) * 3 + p]); };
  auto quadrant = [](int qi, int qj, int p) {
    std::vector<double> taps(9);
    // Rebuilds the numbers the quadrant's kernel was filled with, since the expansion has replaced
    // the 8 x 6 table by then.
    for (int t = 0; t < 9; ++t) taps[t] = ((qi * 8 + qj) * 3 + p) * 10000.0 + t;
    return taps;
  };
  auto flipped = [](std::vector<double> taps, KernelFlip flip) {
    std::vector<double> out(9);
    FlipKernel(taps.data(), 3, 3, flip, out.data());
    return out;
  };
  // The centre zone: the quadrant's row nearest the centre, top-bottom flipped.
  EXPECT_EQ(entry(5, 7, 1), flipped(quadrant(5, 0, 1), KernelFlip::kTopBottom));
  EXPECT_EQ(entry(10, 0, 2), quadrant(0, 7, 2));                                    // lower left, as it is
  EXPECT_EQ(entry(10, 14, 0), flipped(quadrant(0, 7, 0), KernelFlip::kLeftRight));  // lower right
  EXPECT_EQ(entry(0, 14, 0), flipped(quadrant(0, 7, 0), KernelFlip::kBoth));        // upper right
  EXPECT_EQ(entry(0, 0, 0), flipped(quadrant(0, 7, 0), KernelFlip::kTopBottom));    // upper left
  // The checks above use FlipKernel for the expected side too, so a wrong flip could agree with
  // itself. These two pin it to plain numbers: tap 6 starts the last row and tap 2 ends the first.
  EXPECT_EQ(flipped(quadrant(0, 0, 0), KernelFlip::kTopBottom)[0], 6.0);
  EXPECT_EQ(flipped(quadrant(0, 0, 0), KernelFlip::kLeftRight)[0], 2.0);
}

// ---- A plain reading of the reshaping ----------------------------------------------------------------------

struct PlainKernel {
  int width = 0, height = 0;
  std::vector<double> taps;
  double at(int x, int y) const { return taps[static_cast<size_t>(y) * width + x]; }
};

PlainKernel PlainDecimate(const PlainKernel& k) {
  // The remainder tells where the centre falls. Size 33 gives 0 and keeps 0, 2, ... 32, 17 taps;
  // size 31 gives 2 and keeps 1, 3, ... 29, 15 taps. Even sizes work as well: 6 gives 1 and keeps
  // 1, 3, 5.
  const int rw = (k.width - 1) % 4, rh = (k.height - 1) % 4;
  PlainKernel out;
  out.width = (k.width - 1 - rw) / 2 + 1;
  out.height = (k.height - 1 - rh) / 2 + 1;
  const int cx = rw != 0 ? 1 : 0, cy = rh != 0 ? 1 : 0;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.taps.push_back(k.at(cx + 2 * x, cy + 2 * y));
  return out;
}

// The border to remove: rows counted in taps from both ends at once, columns from both sides.
void PlainTrimAmount(const PlainKernel& k, double ratio, int& trimX, int& trimY) {
  // The largest tap is taken with its sign, starting from 0, whereas the comparisons with the
  // threshold below use absolute values. A kernel with no positive tap therefore has the threshold
  // 0.
  double m = 0;
  for (double t : k.taps) m = std::max(m, t);
  if (ratio * ratio > m) {
    trimX = k.width / 2, trimY = k.height / 2;
    return;
  }
  const double t = m * ratio;
  const int n = k.width * k.height;
  int count = 0;
  while (count < n && std::fabs(k.taps[count]) <= t && std::fabs(k.taps[n - 1 - count]) <= t) ++count;
  // Only whole rows count: 12 matching taps at width 5 remove 2 rows. When all taps are within the
  // threshold trimY is not written, so callers start it at 0. Otherwise the count stops by the
  // middle tap, and at least one row is left.
  if (count < n) trimY = count / k.width;
  // This value stands only if no column pair holds a tap above the threshold; the loop otherwise
  // stops at the first pair, counted inwards from both sides, that does.
  trimX = k.width / 2;
  for (int c = 0; c <= k.width / 2; ++c) {
    bool found = false;
    for (int y = 0; y < k.height; ++y)
      found = found || std::fabs(k.at(c, y)) > t || std::fabs(k.at(k.width - 1 - c, y)) > t;
    if (found) {
      trimX = c;
      break;
    }
  }
}

PlainKernel PlainTrim(const PlainKernel& k, double ratio) {
  int trimX = 0, trimY = 0;
  PlainTrimAmount(k, ratio, trimX, trimY);
  if (trimX == 0 && trimY == 0) return k;
  PlainKernel out;
  out.width = k.width - 2 * trimX;
  out.height = k.height - 2 * trimY;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.taps.push_back(k.at(x + trimX, y + trimY));
  return out;
}

PlainKernel PlainNormalise(PlainKernel k) {
  // The results are compared for exact equality, so the order of the additions matters: another
  // order could round differently. The sum must not be 0, as nothing here checks it.
  double sum = 0;
  for (double t : k.taps) sum += t;
  for (double& t : k.taps) t /= sum;
  return k;
}

// 0 copies, 1 reverses each row, 2 the order of the rows, 3 both.
PlainKernel PlainTransform(const PlainKernel& k, int mode) {
  // Copying first carries over the size, and reading from k keeps the mirrored taps from being
  // overwritten before they are used.
  PlainKernel out = k;
  for (int y = 0; y < k.height; ++y)
    for (int x = 0; x < k.width; ++x)
      out.taps[static_cast<size_t>(y) * k.width + x] =
          k.at(mode & 1 ? k.width - 1 - x : x, mode & 2 ? k.height - 1 - y : y);
  return out;
}

// Zone (i, j) of the whole grid from the quadrant's kernels, by the table of the four quadrants.
std::vector<PlainKernel> PlainExpand(const std::vector<PlainKernel>& quadrant, int C, int R, int planes) {
  std::vector<PlainKernel> out(static_cast<size_t>((2 * C - 1) * (2 * R - 1) * planes));
  for (int i = 0; i < 2 * R - 1; ++i)
    for (int j = 0; j < 2 * C - 1; ++j) {
      // qj is the distance from the centre column, and qi counts from the outer edge towards the
      // centre row. With C = 8 and R = 6, zone (6, 14) reads quadrant (4, 7) in mode 1. The centre
      // row and column belong to the first matching branch, so zone (5, 7) takes (5, 0) in mode 2.
      int qi, qj, mode;
      if (i <= R - 1 && j <= C - 1)
        qi = i, qj = C - 1 - j, mode = 2;
      else if (i >= R && j <= C - 1)
        qi = 2 * (R - 1) - i, qj = C - 1 - j, mode = 0;
      else if (i <= R - 1)
        qi = i, qj = j - (C - 1), mode = 3;
      else
        qi = 2 * (R - 1) - i, qj = j - (C - 1), mode = 1;
      for (int p = 0; p < planes; ++p)
        out[(i * (2 * C - 1) + j) * planes + p] = PlainTransform(quadrant[(qi * C + qj) * planes + p], mode);
    }
  return out;
}

// Random kernels of odd and even sizes with zero borders of different depths on each side: decimation,
// trimming, normalisation and the mirroring of the quadrant agree with the plain reading tap for tap.
TEST(KernelReshaping, AgreesWithAPlainReading) {
  std::mt19937 random(21);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  // Size minus one leaves each remainder by 4 somewhere in this list (65: 0, 6: 1, 63: 2, 64: 3),
  // so both starting positions and even sizes are covered. The index range 0 to 8 below must
  // follow the list's length.
  constexpr int kSizes[] = {65, 63, 64, 33, 31, 9, 7, 6, 3};
  RecoveryFilterPtr filter(NewRecoveryFilter());
  filter->zoneColumns = 8, filter->zoneRows = 6, filter->planes = 3;
  AllocateEntries(*filter);
  std::vector<PlainKernel> plain;
  for (int k = 0; k < 8 * 6 * 3; ++k) {
    PlainKernel kernel;
    kernel.width = kSizes[uniform(0, 8)], kernel.height = kSizes[uniform(0, 8)];
    // At most a third goes on each side, so some of the kernel remains: a height of 3 loses at
    // most one row at the top and one at the bottom.
    const int top = uniform(0, kernel.height / 3), bottom = uniform(0, kernel.height / 3);
    const int left = uniform(0, kernel.width / 3), right = uniform(0, kernel.width / 3);
    for (int y = 0; y < kernel.height; ++y)
      for (int x = 0; x < kernel.width; ++x) {
        const bool border = y < top || y >= kernel.height - bottom || x < left || x >= kernel.width - right;
        kernel.taps.push_back(border ? 0.0 : std::uniform_real_distribution<double>(-0.2, 1.0)(random));
      }
    // A 3 x 3 kernel decimates to its tap (1, 1) alone, which is the one set here.
    kernel.taps[static_cast<size_t>(kernel.height / 2) * kernel.width + kernel.width / 2] = 3.0;  // a sum, never 0
    std::copy(kernel.taps.begin(), kernel.taps.end(), AllocateTaps(filter->entries[k], kernel.width, kernel.height));
    plain.push_back(kernel);
  }
  // The steps must run in the same order as the calls on the filter below: trimming counts the
  // rings of the decimated kernel, and the mirroring copies kernels that are already normalised.
  for (PlainKernel& kernel : plain) kernel = PlainNormalise(PlainTrim(PlainDecimate(kernel), 0.0));
  const std::vector<PlainKernel> expected = PlainExpand(plain, 8, 6, 3);

  DecimateKernels(*filter);
  TrimKernels(*filter, 0.0);
  ASSERT_TRUE(NormaliseKernels(*filter));
  ExpandQuadrantGrid(*filter);
  ASSERT_EQ(EntryCount(*filter), 15 * 11 * 3);
  for (int k = 0; k < 15 * 11 * 3; ++k) {
    ASSERT_EQ(filter->entries[k].width, expected[k].width) << k;
    ASSERT_EQ(filter->entries[k].height, expected[k].height) << k;
    EXPECT_EQ(Taps(filter->entries[k]), expected[k].taps) << k;
  }

  // A ratio above zero trims what lies within that share of the largest tap.
  for (int round = 0; round < 200; ++round) {
    PlainKernel k;
    k.width = uniform(1, 12), k.height = uniform(1, 12);
    for (int t = 0; t < k.width * k.height; ++t)
      k.taps.push_back(uniform(0, 2) == 0 ? 0.0 : std::uniform_real_distribution<double>(-1.0, 1.0)(random));
    // Ratios are 0, 0.25, 0.5 or 0.75. Their squares reach 0.5625 while the taps stay below 1, so
    // small kernels can also take the branch that leaves only the centre.
    const double ratio = uniform(0, 3) * 0.25;
    // Both start at 0 because PlainTrimAmount leaves trimY alone for a kernel whose taps are all
    // within the threshold, such as one of zeros at ratio 0.
    int trimX = 0, trimY = 0;
    PlainTrimAmount(k, ratio, trimX, trimY);
    const KernelTrim trim = FindKernelTrim(k.taps.data(), k.width, k.height, ratio);
    EXPECT_EQ(trim.x, trimX) << round;
    EXPECT_EQ(trim.y, trimY) << round;
  }
}

}  // namespace
}  // namespace xel::lens
