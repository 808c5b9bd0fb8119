// Filling planes over the pool: the rows of a fresh plane cut by the huge pages they end in, the pass that
// writes them piece by piece, and the plane fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/memory.h"
#include "core/plane.h"
#include "core/plane_bands.h"
#include "core/row_bands.h"
#include "platform/platform.h"

namespace xel {
namespace {

// The pieces by pages cover every row once, in order, each row in the piece of the page it ends in: on a page
// boundary and off it, with rows that divide a page, that do not, rows longer than a page and a plane of one
// row spanning several pages. Rows of 0 bytes, or no rows, make no piece.
TEST(RowsByPages, EachPieceHoldsTheRowsThatEndInItsPage) {
  const size_t page = platform::HugePageBytes() != 0 ? platform::HugePageBytes() : size_t{2} << 20;
  struct Case {
    uintptr_t start;
    size_t rowBytes, rows;
  } cases[] = {{page * 100, 12064, 4032},
               {page * 100 + 4096, 6528, 2256},
               {page * 7 + 64, page / 4, 41},
               {page * 3 + 192, page + 128, 5},
               {page * 9, 2, 1},
               {page * 9 + 10, 640, 3},
               {page * 4 + 6, 3 * page, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.start % page << ", rows of " << c.rowBytes);
    const RowsByPages pieces(reinterpret_cast<const void*>(c.start), c.rowBytes, c.rows);
    ASSERT_GE(pieces.count(), 1);
    EXPECT_EQ(pieces.First(0), 0u);
    EXPECT_EQ(pieces.First(pieces.count()), c.rows);
    const uintptr_t firstPage = c.start / page;
    for (int k = 0; k < pieces.count(); ++k) {
      const size_t first = pieces.First(k), end = pieces.First(k + 1);
      ASSERT_LE(first, end) << "piece " << k;
      const uintptr_t begins = (firstPage + uintptr_t(k)) * page;
      for (size_t y = first; y < end; ++y) {
        const uintptr_t rowEnd = c.start + (y + 1) * c.rowBytes;
        EXPECT_GT(rowEnd, begins) << "piece " << k << " row " << y;
        EXPECT_LE(rowEnd, begins + page) << "piece " << k << " row " << y;
      }
    }
  }
  EXPECT_EQ(RowsByPages(reinterpret_cast<const void*>(page * 5 + 8), 0, 7).count(), 0);
  EXPECT_EQ(RowsByPages(reinterpret_cast<const void*>(page * 5 + 8), 640, 0).count(), 0);
}

// On a plane of several pages that starts inside a page, every row is written once on any thread count, and
// a piece writes its first row, which starts in the page before, after its other rows.
TEST(ForEachRowByPages, WritesEveryRowOnceAndEachPiecesFirstRowLast) {
  const size_t page = platform::HugePageBytes() != 0 ? platform::HugePageBytes() : size_t{2} << 20;
  Plane<uint16_t> plane = Plane<uint16_t>::Create(1999, 1601);           // rows of a padded stride, about three pages
  const PlaneView<uint16_t> rows = plane.view().crop(0, 1, 1999, 1600);  // starting one row into the block
  const RowsByPages pieces(rows.data(), size_t(rows.stride()) * 2, rows.height());
  ASSERT_GE(pieces.count(), 3);
  ASSERT_NE(reinterpret_cast<uintptr_t>(rows.data()) % page, 0u);
  for (const uint32_t threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    SetWorkerThreadCount(threads);
    const auto calls = std::make_unique<std::atomic<int>[]>(rows.height());
    const auto order = std::make_unique<std::atomic<int>[]>(rows.height());
    std::atomic<int> next{0};
    ForEachRowByPages(rows, [&](size_t y) {
      calls[y].fetch_add(1);
      order[y].store(next.fetch_add(1));
    });
    for (size_t y = 0; y < rows.height(); ++y) ASSERT_EQ(calls[y].load(), 1) << "row " << y;
    for (int k = 0; k < pieces.count(); ++k)
      for (size_t y = pieces.First(k) + 1; y < pieces.First(k + 1); ++y)
        EXPECT_GT(order[pieces.First(k)].load(), order[y].load()) << "piece " << k << " row " << y;
  }
  SetWorkerThreadCount(0);
}

// The fills on a plane of several pages that starts one row into its block, on one, three and eight threads:
// the zero fill clears whole strides of every row of the view, the copy writes each row's width and leaves
// the padding and the rows outside the view as they were, and a clone of a region that starts inside a row of
// another stride holds that region on a stride of its own width. A zeroed plane made where a block full of a
// marker has just been dropped holds zeroes only.
TEST(PlaneFills, WriteEveryRowOfAViewThatStartsInsideAPage) {
  const size_t page = platform::HugePageBytes() != 0 ? platform::HugePageBytes() : size_t{2} << 20;
  constexpr size_t kWidth = 1999, kHeight = 1601;
  constexpr uint32_t kMarker = 0xA5A5A5A5u;
  Plane<uint32_t> source = Plane<uint32_t>::Create(kWidth + 7, kHeight - 1);  // another stride than the target's
  for (size_t y = 0; y < source.height(); ++y)
    for (size_t x = 0; x < source.width(); ++x) source.row(y)[x] = uint32_t(y * 65537u + x * 3u + 1u);
  for (const uint32_t threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    SetWorkerThreadCount(threads);
    Plane<uint32_t> plane = Plane<uint32_t>::Create(kWidth, kHeight);
    const size_t stride = size_t(plane.view().stride());
    const PlaneView<uint32_t> rows = plane.view().crop(0, 1, kWidth, kHeight - 1);
    ASSERT_NE(reinterpret_cast<uintptr_t>(rows.data()) % page, 0u);
    ASSERT_GE(RowsByPages(rows.data(), stride * 4, rows.height()).count(), 3);
    auto fill = [&] { std::fill_n(plane.row(0), stride * kHeight, kMarker); };

    fill();
    ZeroPlaneInBands(rows);
    for (size_t x = 0; x < stride; ++x) ASSERT_EQ(plane.row(0)[x], kMarker) << "row 0 sample " << x;
    for (size_t y = 1; y < kHeight; ++y)
      for (size_t x = 0; x < stride; ++x) ASSERT_EQ(plane.row(y)[x], 0u) << "row " << y << " sample " << x;

    fill();
    CopyPlaneInBands(PlaneView<const uint32_t>(source.view().crop(0, 0, kWidth, kHeight - 1)), rows);
    for (size_t x = 0; x < stride; ++x) ASSERT_EQ(plane.row(0)[x], kMarker) << "row 0 sample " << x;
    for (size_t y = 1; y < kHeight; ++y)
      for (size_t x = 0; x < stride; ++x)
        ASSERT_EQ(plane.row(y)[x], x < kWidth ? source.row(y - 1)[x] : kMarker) << "row " << y << " sample " << x;

    const Plane<uint32_t> clone =
        ClonePlaneInBands(PlaneView<const uint32_t>(source.view().crop(5, 1, kWidth, kHeight - 2)));
    ASSERT_EQ(clone.width(), kWidth);
    ASSERT_EQ(clone.height(), kHeight - 2);
    ASSERT_EQ(size_t(clone.stride()), stride);
    for (size_t y = 0; y < clone.height(); ++y)
      for (size_t x = 0; x < kWidth; ++x)
        ASSERT_EQ(clone.row(y)[x], source.row(y + 1)[x + 5]) << "clone row " << y << " sample " << x;
  }
  {
    const BlockReuseScope reuse;
    const uint16_t* droppedBlock = nullptr;
    {
      Plane<uint16_t> dropped = Plane<uint16_t>::Create(kWidth, kHeight);
      std::fill_n(dropped.row(0), size_t(dropped.view().stride()) * kHeight, uint16_t(kMarker));
      droppedBlock = dropped.row(0);
    }
    const Plane<uint16_t> zeroed = ZeroedPlaneInBands<uint16_t>(kWidth, kHeight);
    ASSERT_EQ(zeroed.row(0), droppedBlock);  // the marked block, kept by the scope, serves the new plane
    const size_t stride = size_t(zeroed.view().stride());
    for (size_t y = 0; y < kHeight; ++y)
      for (size_t x = 0; x < stride; ++x) ASSERT_EQ(zeroed.row(y)[x], 0u) << "row " << y << " sample " << x;
  }
  SetWorkerThreadCount(0);
}

}  // namespace
}  // namespace xel
