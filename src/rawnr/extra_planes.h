// The extra planes of the extended pyramid (red and blue fringe grades), shown for the level processors
// and their tests.
#pragma once

#include <cstdint>

#include "rawnr/kernels.h"

namespace xel::rawnr {

struct ExtraLevelRecord {
  int32_t word[57];
};
struct ExtraFilterRecord {
  int32_t word[77];
};
struct ExtraCorrectionRecord {
  int32_t word[41];
};

// The built-in records: one per middle level (all zero for another), and the full-size filter and
// correction records with the setup level in their level words.
ExtraLevelRecord ExtraLevelRecordOf(uint32_t level);
ExtraFilterRecord ExtraFilterRecordFor(int32_t setupLevel);
ExtraCorrectionRecord ExtraCorrectionRecordFor(int32_t setupLevel);

struct ExtraPlanesMid {
  ConstView16 r, green, b;            // the level's red, green average and blue
  View16 red, blue;                   // the level's extra planes
  ConstView16 coarseRed, coarseBlue;  // the coarser level's, or empty
};
// Grades coloured edges into rows 5 .. height - 6 of the two extra planes.
bool BuildExtraPlanesMid(const ExtraLevelRecord& record, const ExtraPlanesMid& planes, const CancelWord& cancel);

// The coarser level's extra plane, upsampled to every sample of out.
void UpsampleExtraPlane(ConstView16 coarse, View16 out);

struct ExtraPlanesFull {
  ConstView16 r, green, b;
  View16 red, blue;  // rescaled in place
};
void BuildExtraPlanesFull(const ExtraFilterRecord& record, const ExtraPlanesFull& planes, const CancelWord& cancel);

struct ExtraChromaPlanes {
  View16 a, b;  // the colour differences, lowered
  ConstView16 green;
  ConstView16 red, blue;
};
void ApplyExtraPlanesToChroma(const ExtraCorrectionRecord& record, const ExtraChromaPlanes& planes,
                              const CancelWord& cancel);

}  // namespace xel::rawnr
