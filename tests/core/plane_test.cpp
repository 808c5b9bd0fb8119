// Planes carved from one block: aligned rows, no overlap, one allocation holding exactly what they need.
// The record of which row each slot of a ring holds, and a ring that owns its rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/plane.h"

namespace xel {
namespace {

struct MixedPlanes {
  std::vector<PlaneView<int16_t>> shorts;
  PlaneView<uint8_t> bytes;
  PlaneView<int32_t> words;
};

// Odd widths, so that every plane's rows need padding to reach the next 64-byte line.
MixedPlanes TakeMixed(PlaneCarver& carver) {
  MixedPlanes p;
  for (int i = 0; i < 3; ++i) p.shorts.push_back(carver.Take<int16_t>(37, 5));
  p.bytes = carver.Take<uint8_t>(65, 3);
  p.words = carver.Take<int32_t>(7, 4);
  return p;
}

TEST(CarvedPlanes, RowsAreAlignedAndPlanesDoNotOverlap) {
  const size_t heldBefore = ReadMemoryFigures().held;
  MixedPlanes p;
  Buffer<std::byte> block = CarvePlanes([&](PlaneCarver& carver) { p = TakeMixed(carver); });
  // A Plane of each size has the same stride; the block holds the planes' rows and nothing more.
  EXPECT_EQ(p.shorts[0].stride(), (Plane<int16_t>::Create(37, 5).stride()));
  EXPECT_EQ(p.shorts[0].stride(), 64);
  EXPECT_EQ(p.bytes.stride(), 128);
  EXPECT_EQ(p.words.stride(), 16);
  EXPECT_EQ(ReadMemoryFigures().held, heldBefore + 3 * 64 * 5 * 2 + 128 * 3 + 16 * 4 * 4);

  // Each plane's samples are written with its own mark, then all are read back.
  const auto rowsAligned = [](auto view) {
    for (size_t y = 0; y < view.height(); ++y)
      if (reinterpret_cast<uintptr_t>(view.row(y)) % kBlockAlignment != 0) return false;
    return true;
  };
  for (size_t i = 0; i < p.shorts.size(); ++i) {
    EXPECT_TRUE(rowsAligned(p.shorts[i]));
    for (size_t y = 0; y < 5; ++y)
      for (size_t x = 0; x < 37; ++x) p.shorts[i].at(x, y) = static_cast<int16_t>(1000 * (i + 1) + 37 * y + x);
  }
  EXPECT_TRUE(rowsAligned(p.bytes));
  EXPECT_TRUE(rowsAligned(p.words));
  for (size_t y = 0; y < 3; ++y)
    for (size_t x = 0; x < 65; ++x) p.bytes.at(x, y) = static_cast<uint8_t>(x + y);
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 7; ++x) p.words.at(x, y) = -static_cast<int32_t>(100 * y + x) - 1;
  for (size_t i = 0; i < p.shorts.size(); ++i)
    for (size_t y = 0; y < 5; ++y)
      for (size_t x = 0; x < 37; ++x)
        ASSERT_EQ(p.shorts[i].at(x, y), static_cast<int16_t>(1000 * (i + 1) + 37 * y + x));
  for (size_t y = 0; y < 3; ++y)
    for (size_t x = 0; x < 65; ++x) ASSERT_EQ(p.bytes.at(x, y), static_cast<uint8_t>(x + y));
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 7; ++x) ASSERT_EQ(p.words.at(x, y), -static_cast<int32_t>(100 * y + x) - 1);

  block.reset();
  EXPECT_EQ(ReadMemoryFigures().held, heldBefore);
}

TEST(CarvedPlanes, FailuresThrowAndHoldNothing) {
  const size_t heldBefore = ReadMemoryFigures().held;
  MixedPlanes p;
  FailNthAllocation(1);
  EXPECT_THROW((void)CarvePlanes([&](PlaneCarver& carver) { p = TakeMixed(carver); }), std::bad_alloc);
  EXPECT_EQ(ReadMemoryFigures().held, heldBefore);
  // Sizes whose bytes do not fit in a word are refused rather than wrapped into a small block.
  PlaneCarver counter(nullptr);
  EXPECT_THROW((void)counter.Take<int32_t>(size_t{1} << 40, size_t{1} << 30), std::bad_alloc);
  (void)counter.Take<int16_t>(32, 1);
  EXPECT_THROW((void)counter.Take<uint8_t>(64, static_cast<size_t>(-1) / 64), std::bad_alloc);
  // A width so near the word's end that rounding it up to a whole line wraps is refused, not given a
  // stride of a few samples (or none) under the planes that follow it.
  const size_t wrapping = static_cast<size_t>(-1) - 10;
  EXPECT_THROW((void)counter.Take<int16_t>(wrapping, 1), std::bad_alloc);
  EXPECT_THROW((void)counter.Take<uint8_t>(wrapping, 1), std::bad_alloc);
  EXPECT_THROW((void)Plane<int16_t>::Create(wrapping, 1), std::bad_alloc);
  // Planes of no samples take no block.
  EXPECT_EQ(CarvePlanes([](PlaneCarver& carver) { (void)carver.Take<int16_t>(0, 9); }), nullptr);
}

// A maker that writes its row's number into every sample and counts its calls; with failAfter set it
// throws once it has written that many samples, the rest of the row left as it was.
struct NumberedRows {
  int made = 0;
  int failAfter = -1;
  void operator()(size_t y, int* row, size_t width) {
    ++made;
    for (size_t x = 0; x < width; ++x) {
      if (int(x) == failAfter) throw std::runtime_error("row not made");
      row[x] = int(y);
    }
  }
};

TEST(SlotRows, MakesARowOnlyWhereItsSlotDoesNotHoldIt) {
  constexpr size_t kWidth = 5;
  std::vector<int> samples(3 * kWidth, -1);
  const RowRing<int> ring(samples.data(), kWidth, 100, 3);
  SlotRows<3> held;
  NumberedRows maker;
  const auto get = [&](size_t y) {
    const int* row = held.Get(ring, y, [&](int* out) { maker(y, out, kWidth); });
    EXPECT_EQ(row, ring.row(y));
    return std::vector<int>(row, row + kWidth);
  };
  // Rows 0 to 2 fill the three slots once, in any order; row 3 takes row 0's slot, so row 0 is made
  // again when it is asked for after it.
  for (int y : {0, 1, 2, 1, 0, 2}) EXPECT_EQ(get(size_t(y)), std::vector<int>(kWidth, y)) << y;
  EXPECT_EQ(maker.made, 3);
  EXPECT_EQ(get(3), std::vector<int>(kWidth, 3));
  EXPECT_EQ(maker.made, 4);
  EXPECT_EQ(get(0), std::vector<int>(kWidth, 0));
  EXPECT_EQ(maker.made, 5);

  // A make that fails part-way leaves its slot holding neither the row it held nor the one asked for:
  // both are made whole when next asked for.
  maker.failAfter = 2;
  EXPECT_THROW((void)get(4), std::runtime_error);  // row 1's slot
  maker.failAfter = -1;
  EXPECT_EQ(get(4), std::vector<int>(kWidth, 4));
  maker.failAfter = 2;
  EXPECT_THROW((void)get(1), std::runtime_error);
  maker.failAfter = -1;
  EXPECT_EQ(get(4), std::vector<int>(kWidth, 4));
  EXPECT_EQ(maker.made, 9);
  // The rows no failure reached are still held.
  EXPECT_EQ(get(0), std::vector<int>(kWidth, 0));
  EXPECT_EQ(get(2), std::vector<int>(kWidth, 2));
  EXPECT_EQ(maker.made, 9);
}

// An owning ring's slots are whole aligned rows that do not overlap, row y in slot y % slots; a ring moved
// into another, by construction or assignment, hands over the same rows with what they hold. Its view, of a
// changing or a const ring, reaches the same rows, a padded stride apart.
TEST(OwnRowRing, KeepsItsAlignedSlotsWhenMoved) {
  constexpr int kWidth = 7, kSlots = 3;
  OwnRowRing<int16_t> ring(kWidth, 100, kSlots);
  const int16_t* slots[kSlots];
  for (int y = 10; y < 10 + kSlots; ++y) {
    EXPECT_EQ(ring.slot(y), size_t(y % kSlots));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ring.row(y)) % kBlockAlignment, 0u) << y;
    EXPECT_EQ(ring.view().row(size_t(y)), ring.row(y)) << y;
    std::fill_n(ring.row(y), kWidth, int16_t(y));
    slots[y % kSlots] = ring.row(y);
  }
  EXPECT_EQ(ring.row(13), ring.row(10));
  const auto holds = [&](const OwnRowRing<int16_t>& r) {
    const RowRing<const int16_t> view = r.view();
    EXPECT_EQ(view.width(), size_t(kWidth));
    EXPECT_EQ(view.height(), 100u);
    EXPECT_EQ(view.slots(), size_t(kSlots));
    for (int y = 10; y < 10 + kSlots; ++y) {
      EXPECT_EQ(r.row(y), slots[y % kSlots]);
      EXPECT_EQ(view.row(size_t(y)), slots[y % kSlots]);
      EXPECT_EQ(std::vector<int16_t>(r.row(y), r.row(y) + kWidth), std::vector<int16_t>(kWidth, int16_t(y))) << y;
    }
  };
  holds(ring);
  OwnRowRing<int16_t> moved(std::move(ring));
  holds(moved);
  OwnRowRing<int16_t> assigned(kWidth, 100, kSlots);
  assigned = std::move(moved);
  holds(assigned);
}

}  // namespace
}  // namespace xel
