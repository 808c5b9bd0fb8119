#include <gtest/gtest.h>

#include <thread>

#include "core/memory.h"
#include "vqd/lib.h"

namespace xel::vqd {
namespace {

// Whole rows, the padding past the width included.
void Fill(Image& image, int16_t value) {
  for (size_t y = 0; y < image.height(); ++y) std::fill(image.row(y), image.row(y) + image.stride(), value);
}

bool AllZero(const Image& image) {
  for (size_t y = 0; y < image.height(); ++y)
    for (ptrdiff_t x = 0; x < image.stride(); ++x)
      if (image.row(y)[x] != 0) return false;
  return true;
}

// Past the heap's block size, so that each plane is a block of its own.
constexpr size_t kWidth = 1000, kHeight = 700;

TEST(VqdSpareImages, AReleasedPlaneComesBackClearedForItsSize) {
  SpareImages spares;
  Image first = NewImage(kWidth, kHeight);
  Fill(first, -7);
  const int16_t* memory = first.row(0);
  ReleaseImage(first);
  EXPECT_TRUE(first.empty());
  Image again = NewImage(kWidth, kHeight);
  EXPECT_EQ(again.row(0), memory);
  EXPECT_EQ(again.stride(), Image::Create(kWidth, kHeight).stride());
  EXPECT_GT(size_t(again.stride()), kWidth);  // so that the padding is seen
  EXPECT_TRUE(AllZero(again));
  // An image of another width is fresh memory, cleared all the same.
  Image other = NewImage(kWidth - 1, kHeight);
  EXPECT_NE(other.row(0), memory);
  EXPECT_TRUE(AllZero(other));
}

TEST(VqdSpareImages, FreshMemoryIsTakenOnlyAfterTheSparesAreFreed) {
  const size_t before = ReadMemoryFigures().held;
  {
    SpareImages spares;
    Image a = NewImage(kWidth, kHeight), b = NewImage(kWidth, kHeight);
    const size_t twoPlanes = ReadMemoryFigures().held - before;
    ReleaseImage(a);
    ReleaseImage(b);
    EXPECT_EQ(ReadMemoryFigures().held - before, twoPlanes);  // kept as spares
    ResetMostHeld();
    Image c = NewImage(kWidth / 2, kHeight);
    EXPECT_EQ(ReadMemoryFigures().held - before, size_t(c.stride()) * kHeight * sizeof(int16_t));
    EXPECT_LE(ReadMemoryFigures().mostHeld - before, twoPlanes);
  }
  EXPECT_EQ(ReadMemoryFigures().held, before);
}

TEST(VqdSpareImages, WithoutSparesAReleaseFrees) {
  const size_t before = ReadMemoryFigures().held;
  Image a = NewImage(kWidth, kHeight);
  EXPECT_GT(ReadMemoryFigures().held, before);
  ReleaseImage(a);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(ReadMemoryFigures().held, before);
  // On a thread where none is open, a release frees even while another thread has spares open.
  SpareImages spares;
  Image b = NewImage(kWidth, kHeight);
  std::thread([&] { ReleaseImage(b); }).join();
  EXPECT_EQ(ReadMemoryFigures().held, before);
}

TEST(VqdSpareImages, AnInnerSetStandsInForTheOuterOneUntilItCloses) {
  SpareImages outer;
  Image a = NewImage(kWidth, kHeight);
  const int16_t* outerMemory = a.row(0);
  ReleaseImage(a);
  {
    SpareImages inner;
    Image b = NewImage(kWidth, kHeight);
    EXPECT_NE(b.row(0), outerMemory);  // the outer set's spare is not seen
    ReleaseImage(b);
  }
  Image c = NewImage(kWidth, kHeight);
  EXPECT_EQ(c.row(0), outerMemory);
}

}  // namespace
}  // namespace xel::vqd
