// The extra parameter sets E (chroma, levels 8, 4 and 2) and F (luminance, levels 8, 4, 2 and 1) of
// the newest cameras (groups 22, 25 and 28). They exist only as built-in tables. A set is written with
// its enable word raised; for every other camera only the enable word is lowered.
#pragma once

#include <cstdint>

#include "nrparams/records.h"

namespace xel::nrparams {

struct ExtRequest {
  int32_t modelIndex = 0;
  double isoIndex = 0.0;       // of the family the set travels with (chroma for E, luminance for F)
  uint32_t groupSelector = 0;  // chooses between the two members of group 28
  uint32_t setSelector = 0;
};

// Either pointer may be null: a null set writes nothing at all for a camera that has the sets.
void GetNrExtParamsE(ExtSetE* set, uint32_t* enable, uint32_t level, const ExtRequest& request);
void GetNrExtParamsF(ExtSetF* set, uint32_t* enable, uint32_t level, const ExtRequest& request);

}  // namespace xel::nrparams
