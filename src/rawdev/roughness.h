// Direction roughness: how strongly three candidate interpolations vary along one direction at each
// pixel, as the spread of their green and two colour differences over three pixels in a line. Four maps:
// vertical and horizontal (of the column and row candidates), main and anti-diagonal (of the isotropic
// candidate). Optionally an isolated row-versus-column decision that its neighbourhood contradicts is
// overruled (a sign consensus, then the holes it leaves are filled from their neighbours), and each map is
// smoothed with a 3 x 3 mean. The candidate selection reads the maps.
#pragma once

#include <cstdint>

#include "core/plane.h"
#include "core/progress.h"
#include "core/stop.h"
#include "rawdev/candidate_select.h"

namespace xel::rawdev {

enum class Consensus { kNone, k3x3, k5x5 };

struct RoughnessParams {
  Consensus consensus = Consensus::kNone;
  int16_t consensusThreshold = 0;  // neighbours of the opposite sign that overrule a pixel
  // Measure the first whole groups of eight columns in single precision, as the vector form does; the
  // result may differ by one.
  bool vectorRoundings = false;
};

struct RoughnessInputs {
  CandidateSet horizontal, vertical, isotropic;
  // Two planes of the image's size that the consensus may overwrite; zero outside its reach.
  PlaneView<int16_t> scratchA, scratchB;
};

// Writes rows 1 .. H - 2 and columns 1 .. W - 2 of the four maps, whose frame the caller sets to 0. The
// progress (may be null) is stepped between passes, in steps of the stage's 100: six of 15, then 100.
// False when the progress asked to stop. The cancel word stops the measuring pass before its next row.
bool BuildDirectionRoughnessMaps(const RoughnessInputs& in, const RoughnessParams& params, const RoughnessMaps& maps,
                                 StageProgress* progress, CancelWord cancel);

// The consensus window's reach: 0, 1 (3 x 3) or 2 (5 x 5).
int ConsensusRadius(Consensus consensus);

// The passes of the stage over rows [first, end) alone, on the calling thread, at the columns the whole
// stage writes. The planes may be strips of the image's that all begin at one image row; the measuring
// and the mean read one row above and below, the consensus and the hole fill `radius` rows, which must lie
// inside them. The mean writes `map` from `source`, a plane of its own.
void MeasureRoughnessRows(const RoughnessInputs& in, const RoughnessMaps& maps, bool vectorRoundings, size_t first,
                          size_t end);
void MarkConsensusRows(const RoughnessMaps& maps, PlaneView<int16_t> a, PlaneView<int16_t> b, int radius,
                       int16_t threshold, size_t first, size_t end);
void FillHoleRows(PlaneView<const int16_t> source, PlaneView<int16_t> map, int radius, size_t first, size_t end);
void MeanRows(PlaneView<const int16_t> source, PlaneView<int16_t> map, size_t first, size_t end);

}  // namespace xel::rawdev
