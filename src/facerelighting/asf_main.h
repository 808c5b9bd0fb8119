// The edge-preserving smoother of face relighting: each output sample is the rounded mean of the source
// samples in a square window whose luma and chroma stay close to those at the window's centre.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/fixed_point.h"
#include "core/function_ref.h"
#include "core/plane.h"
#include "facerelighting/face_set.h"

namespace xel::facerelighting {

struct AsfPass {
  int radiusCode = 0;    // 0 gives a radius of 4, 1 of 3, 2 of 2, 3 of 1
  int guideScale0 = 50;  // luma difference weight in 1/64
  int guideScale12 = 64;
  int threshold = 18;  // largest accepted sum of the three rounded differences
};

constexpr int AsfRadius(int radiusCode) { return radiusCode == 3 ? 1 : radiusCode == 2 ? 2 : radiusCode == 1 ? 3 : 4; }

// One pass from unsigned 16-bit planes straight into others of the guides' size (one to three, as many
// outputs as sources); a rounded mean lies within its samples' range, so the outputs keep 16 bits.
void RunGuidedPass(const GuideViews& guides, std::span<const PlaneView<const uint16_t>> sources,
                   std::span<const PlaneView<uint16_t>> outputs, const AsfPass& pass);

// The same with sources of the guides' size made a row at a time, where planes made whole for the pass
// would be read once: each worker's maker, and every block the pass needs, is made before its first
// output sample is written.
void RunGuidedPass(const GuideViews& guides, const MadeRows& sources, std::span<const PlaneView<uint16_t>> outputs,
                   const AsfPass& pass);

// Rows around a pass that its caller writes in the pass's own loop: rows -above to height + below - 1 of
// the guides' frame go to write(first, end) in runs, each after the pass has written the run's rows that
// lie inside the guides. A caller whose outputs lie in a larger image makes the rest of it there, with
// nothing left to make (or to fail) once the pass has started writing.
struct RowsAround {
  int above = 0, below = 0;
  FunctionRef<void(int first, int end)> write;
};
void RunGuidedPassInFrame(const GuideViews& guides, const MadeRows& sources,
                          std::span<const PlaneView<uint16_t>> outputs, const AsfPass& pass, const RowsAround& around);
// The same with guides made a row at a time where their level is never held whole: each worker makes
// the rows its windows reach into its ring, beside the sources' rows. Around may be null.
void RunGuidedPassOnMadeGuides(const SetRows& guides, const MadeRows& sources,
                               std::span<const PlaneView<uint16_t>> outputs, const AsfPass& pass,
                               const RowsAround* around);
// The same one sample at a time, without the lanes: the form taken where the scales are too large for the
// lanes, and the one the lanes are timed against.
void RunGuidedPassPlain(const GuideViews& guides, std::span<const PlaneView<const uint16_t>> sources,
                        std::span<const PlaneView<uint16_t>> outputs, const AsfPass& pass);

// The passes in order over a set's plane 0, with its two chroma planes where `chroma` holds (their
// samples signed), each pass on the outputs of the one before: the samples stay 16-bit from pass to
// pass, since a rounded mean lies within its samples' range. The result has the guides' size; with no
// pass it is a copy of the source.
FaceSet SmoothFaceSet(const GuideViews& guides, const FaceSet& source, bool chroma, std::span<const AsfPass> passes);

// A set to smooth as SmoothFaceSet smooths it.
struct FaceSetChain {
  GuideViews guides;
  const FaceSet* source = nullptr;
  bool chroma = false;
  std::span<const AsfPass> passes;
};
// Chains of which none reads another's sets, each result as SmoothFaceSet gives it: the chains' first
// passes share one loop over the pool, then their second ones, and so on, so that the small levels' passes
// fill the workers together rather than each wake them for a few rows.
void SmoothFaceSets(std::span<const FaceSetChain> chains, std::span<FaceSet> results);
template <size_t N>
std::array<FaceSet, N> SmoothFaceSets(const std::array<FaceSetChain, N>& chains) {
  std::array<FaceSet, N> results;
  SmoothFaceSets(chains, results);
  return results;
}

}  // namespace xel::facerelighting
