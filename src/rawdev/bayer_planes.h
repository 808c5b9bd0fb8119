// The four colour planes of a Bayer mosaic. Development works on four full-size planes instead of the
// interleaved mosaic: the split fills each site's three missing colours from the nearest samples of
// those colours, the merge writes each site back from its own colour's plane.
//
// The site colour is fixed by the parity of row and column from sample (0, 0): row 0 reads G R G R ...,
// row 1 reads B G B G ... A mosaic of another phase is cropped or shifted by the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/plane.h"

namespace xel::rawdev {

// Planes R, G1 (the green of the red rows), G2 and B of one image, all of the mosaic's size. Samples
// are read as signed 16-bit values throughout development.
struct BayerPlaneSet {
  PlaneView<int16_t> r, g1, g2, b;
};

// Four owned planes of one size, not initialised.
struct OwnedBayerPlanes {
  Plane<int16_t> r, g1, g2, b;
  static OwnedBayerPlanes Create(size_t width, size_t height);
  BayerPlaneSet view();
};

// The outer rows and columns of each plane that the split leaves to the frame fill.
inline constexpr size_t kSplitFrame = 2;

// How the split treats the samples it reads. Either way a value above 32767 stores 32767.
struct SplitOptions {
  int32_t offset = 0;       // added to every stored value, or with clampReads to every sample read
  bool clampReads = false;  // read max(sample + offset, 0) before averaging
  // Each row pair's kSplitFrame outer columns on either side filled as soon as the pair is split, as
  // FillPlaneFrameColumns fills them, on the thread that split the pair.
  bool fillFrameColumns = false;
};

// Fills the 2 x 2 cells whose upper left site (y, x) has even y and x with 2 <= y < H - 2 and
// 2 <= x < W - 2: rows 2 .. H - 3 and columns 2 .. W - 3 for even sizes, one row or column further (to
// H - 2, W - 2) for odd ones. A site's own colour is copied, the others are the truncated mean of the
// two horizontal, two vertical or four diagonal neighbours of that colour. Samples read as signed; the
// low 16 bits of a result are stored. The rest of the planes is not written; nothing is written when
// either side is 4 or less.
void SplitBayerBilinear(PlaneView<const uint16_t> mosaic, const BayerPlaneSet& planes,
                        const SplitOptions& options = {});
// The same split's two green planes alone, as SplitBayerBilinear writes them.
void SplitBayerGreens(PlaneView<const uint16_t> mosaic, PlaneView<int16_t> g1, PlaneView<int16_t> g2,
                      const SplitOptions& options = {});

// Writes the mosaic's sites from rows and columns [frame, size - frame) from the plane of each site's
// colour; frame is even, so the cells keep their colours. With frame 0 every site is written.
void MergeBayerPlanes(const BayerPlaneSet& planes, PlaneView<uint16_t> mosaic, size_t frame = 0);

// Sets the outer `frame` rows and columns of a plane to the nearest sample of its interior, so that
// filters that spread a plane see its edge continued instead of whatever the frame held.
void FillPlaneFrame(PlaneView<int16_t> plane, size_t frame);
// Its two halves, for a pass that writes a plane in strips: the frame's columns of the interior rows among
// rows [first, end), each from its own row; then the frame's rows, from the interior's first and last.
void FillPlaneFrameColumns(PlaneView<int16_t> plane, size_t frame, size_t first, size_t end);
void FillPlaneFrameRows(PlaneView<int16_t> plane, size_t frame);
void FillPlaneFrames(const BayerPlaneSet& planes, size_t frame);

}  // namespace xel::rawdev
