// Filling planes over the pool: the rows of a fresh plane cut by the huge pages they end in, and the pass that
// writes them piece by piece.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>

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

}  // namespace
}  // namespace xel
