// The edge-preserving smoother of face relighting: each output sample is the rounded mean of the source
// samples in a square window whose luma and chroma stay close to those at the window's centre.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/fixed_point.h"
#include "core/plane.h"
#include "core/thread_pool.h"
#include "facerelighting/face_set.h"

namespace xel::facerelighting {

struct AsfPass {
  int radiusCode = 0;    // 0 gives a radius of 4, 1 of 3, 2 of 2, 3 of 1
  int guideScale0 = 50;  // luma difference weight in 1/64
  int guideScale12 = 64;
  int threshold = 18;  // largest accepted sum of the three rounded differences
};

constexpr int AsfRadius(int radiusCode) { return radiusCode == 3 ? 1 : radiusCode == 2 ? 2 : radiusCode == 1 ? 3 : 4; }

// Up to three planes smoothed together; every plane has the guides' size and holds 16-bit samples
// (signed or not), which a pass's rounded means keep.
using AsfPlanes = std::vector<Plane<int32_t>>;

// Runs the passes in order, each on the outputs of the one before, and returns the last outputs.
AsfPlanes RunGuidedPasses(const GuideViews& guides, AsfPlanes sources, std::span<const AsfPass> passes);
// The same one sample at a time, without the lanes: the form the lanes are held to.
AsfPlanes RunGuidedPassesPlain(const GuideViews& guides, AsfPlanes sources, std::span<const AsfPass> passes);
// One pass from unsigned 16-bit planes straight into others of the guides' size (one to three, as many
// outputs as sources), as RunGuidedPasses gives it from their samples, clamped back: no 32-bit planes.
void RunGuidedPass(const GuideViews& guides, std::span<const PlaneView<const uint16_t>> sources,
                   std::span<const PlaneView<uint16_t>> outputs, const AsfPass& pass);

// The passes in order over a set's plane 0, with its two chroma planes where `chroma` holds (their
// samples signed), each pass on the outputs of the one before, as RunGuidedPasses gives them from the
// samples widened: the samples stay 16-bit from pass to pass, since a rounded mean lies within its
// samples' range. The result has the guides' size; with no pass it is a copy of the source.
FaceSet SmoothFaceSet(const GuideViews& guides, const FaceSet& source, bool chroma, std::span<const AsfPass> passes);

// A filter source from a set's plane.
template <class T>
Plane<int32_t> AsfSource(PlaneView<const T> plane) {
  Plane<int32_t> out = Plane<int32_t>::Create(plane.width(), plane.height());
  ParallelFor(0, static_cast<int>(plane.height()), [&](int y) {
    const T* in = plane.row(size_t(y));
    int32_t* to = out.row(size_t(y));
    for (size_t x = 0; x < plane.width(); ++x) to[x] = in[x];
  });
  return out;
}

}  // namespace xel::facerelighting
