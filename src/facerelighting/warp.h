// Brings a small three-plane template into the frame of a face: an affine mapping fitted to twelve
// corresponding points, then a six-by-six resampling through it.
#pragma once

#include <array>
#include <filesystem>
#include <span>

#include "facerelighting/face_set.h"

namespace xel::facerelighting {

// u = c0 x + c1 y + c2, v = c3 x + c4 y + c5, both frames measured from their centres.
using AffineMapping = std::array<double, 6>;

// Least squares of the twelve (x, y, 1) design rows onto the twelve u and then the twelve v targets.
AffineMapping FitMapping12Points(const std::array<std::array<double, 3>, 12>& design,
                                 const std::array<double, 24>& targets);

// The twelve points from a developer's text file: one header line, then twelve lines "x,y,u,v" (the face
// position and the template position of each point). False when the file cannot be read or a line does
// not hold four numbers; the outputs are then left as they were.
bool ReadMappingPoints(const std::filesystem::path& path, std::array<std::array<double, 3>, 12>* design,
                       std::array<double, 24>* targets);

// Fills `out` (already sized) from `source` through the mapping; positions outside the source take the
// fill values. A set without chroma warps plane 0 alone.
void WarpPlane16(const FaceSet& source, const AffineMapping& mapping, const std::array<int32_t, 3>& fill, FaceSet* out);

// The same for several sets, each of its own size through its own mapping, in one pass over the pool.
struct TemplateWarp {
  const FaceSet* source;
  std::array<int32_t, 3> fill;
  FaceSet* out;
  const AffineMapping* mapping;
};
void WarpSets(std::span<const TemplateWarp> warps);

}  // namespace xel::facerelighting
